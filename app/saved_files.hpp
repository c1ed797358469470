#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace fennex {

// The file last saved for each address and row, single or batch, so that the page can have it
// shown by naming the row alone. Any thread may use it.
class SavedFiles {
 public:
  void remember(const std::string& address, std::int64_t row, std::filesystem::path saved) {
    std::lock_guard lock(mutex_);
    saved_[{address, row}] = std::move(saved);
  }

  std::optional<std::filesystem::path> find(const std::string& address, std::int64_t row) const {
    std::lock_guard lock(mutex_);
    const auto found = saved_.find({address, row});
    if (found == saved_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;  // guards saved_
  std::map<std::pair<std::string, std::int64_t>, std::filesystem::path> saved_;
};

}  // namespace fennex

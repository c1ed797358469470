#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/file_naming.hpp"
#include "app/records.hpp"

namespace fennex {

// For the run: which work each media address came from, learnt from the parse answers the
// back-end returned, so that downloads can be named after the work without the page sending it.
// Any thread may use it.
class WorkCatalog {
 public:
  // Records the work of every address (cover, images, videos) of a code-200 answer; an address
  // already known from another work now belongs to this one.
  void remember(const Response& answer);
  std::optional<WorkInfo> workOf(const std::string& address) const;

 private:
  mutable std::mutex mutex_;  // guards works_
  std::unordered_map<std::string, WorkInfo> works_;
};

}  // namespace fennex

#include "app/running_downloads.hpp"

#include <algorithm>
#include <vector>

namespace fennex {

RunningDownloads::Ticket::Ticket(RunningDownloads& owner, std::list<Entry>::iterator entry)
    : owner_(owner), entry_(entry) {}

RunningDownloads::Ticket::~Ticket() {
  {
    std::lock_guard lock(owner_.mutex_);
    owner_.entries_.erase(entry_);
  }
  owner_.left_.notify_all();
}

std::stop_token RunningDownloads::Ticket::stopToken() const {
  // The entry stays where it is until this ticket erases it, and its stop source is safe to use
  // from any thread.
  return entry_->stop.get_token();
}

RunningDownloads::Ticket RunningDownloads::enter(std::int64_t row) {
  std::lock_guard lock(mutex_);
  entries_.emplace_back(row, nextId_++);
  return Ticket(*this, std::prev(entries_.end()));
}

void RunningDownloads::cancel(std::int64_t row) {
  std::unique_lock lock(mutex_);
  std::vector<std::uint64_t> stopping;
  for (auto& entry : entries_) {
    if (entry.row != row) continue;
    entry.stop.request_stop();
    stopping.push_back(entry.id);
  }
  left_.wait(lock, [&] {
    return std::ranges::none_of(entries_, [&](const Entry& entry) {
      return std::ranges::find(stopping, entry.id) != stopping.end();
    });
  });
}

}  // namespace fennex

#include "app/work_catalog.hpp"

#include <algorithm>

namespace fennex {

namespace {

// A page's list holds at most the 50 works of one run, plus the retried ones; older works only
// serve the per-address fallback.
constexpr std::size_t kLatestWorks = 100;

}  // namespace

void WorkCatalog::remember(const Response& answer) {
  // Only a code-200 answer names a work; the others carry no media.
  if (answer.code != 200) return;
  const Data& data = answer.data;
  ListedWork listed{
      .addresses = {data.coverUrl},
      .work = {.platform = data.platform, .author = data.author, .title = data.title}};
  for (const auto* list : {&data.imageUrls, &data.videoUrls}) {
    if (list->has_value())
      listed.addresses.insert(listed.addresses.end(), (*list)->begin(), (*list)->end());
  }
  std::lock_guard lock(mutex_);
  for (const std::string& address : listed.addresses) {
    if (!address.empty()) works_.insert_or_assign(address, listed.work);
  }
  latest_.push_back(std::move(listed));
  if (latest_.size() > kLatestWorks) latest_.pop_front();
}

std::optional<WorkInfo> WorkCatalog::workOf(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto found = works_.find(address);
  if (found == works_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::optional<WorkInfo>> WorkCatalog::worksOfRows(
    const std::vector<std::string>& rows) const {
  std::vector<std::optional<WorkInfo>> result(rows.size());
  std::lock_guard lock(mutex_);
  // Rows from `end` on have their work. A latest work that is not the list's tail was parsed
  // outside this list and is passed over.
  std::size_t end = rows.size();
  for (auto listed = latest_.rbegin(); listed != latest_.rend() && end > 0; ++listed) {
    const std::size_t count = listed->addresses.size();
    if (count > end) continue;
    const auto start = rows.begin() + static_cast<std::ptrdiff_t>(end - count);
    if (!std::equal(listed->addresses.begin(), listed->addresses.end(), start)) continue;
    std::fill(result.begin() + static_cast<std::ptrdiff_t>(end - count),
              result.begin() + static_cast<std::ptrdiff_t>(end), listed->work);
    end -= count;
  }
  for (std::size_t row = 0; row < end; ++row) {
    const auto found = works_.find(rows[row]);
    if (found != works_.end()) result[row] = found->second;
  }
  return result;
}

}  // namespace fennex

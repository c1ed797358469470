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
      .places = {{.kind = MediaKind::cover, .number = 1}},
      .work = {.platform = data.platform, .author = data.author, .title = data.title}};
  const std::pair<const std::optional<std::vector<std::string>>*, MediaKind> lists[] = {
      {&data.imageUrls, MediaKind::image}, {&data.videoUrls, MediaKind::video}};
  for (const auto& [list, kind] : lists) {
    if (!list->has_value()) continue;
    std::int64_t number = 0;
    for (const std::string& address : **list) {
      listed.addresses.push_back(address);
      listed.places.push_back({.kind = kind, .number = ++number});
    }
  }
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < listed.addresses.size(); ++i) {
    if (!listed.addresses[i].empty()) {
      works_.insert_or_assign(listed.addresses[i],
                              ListedMedia{.work = listed.work, .place = listed.places[i]});
    }
  }
  latest_.push_back(std::move(listed));
  if (latest_.size() > kLatestWorks) latest_.pop_front();
}

std::optional<WorkInfo> WorkCatalog::workOf(const std::string& address) const {
  auto listed = listingOf(address);
  if (!listed) return std::nullopt;
  return std::move(listed->work);
}

std::optional<ListedMedia> WorkCatalog::listingOf(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto found = works_.find(address);
  if (found == works_.end()) return std::nullopt;
  return found->second;
}

std::vector<std::optional<WorkInfo>> WorkCatalog::worksOfRows(
    const std::vector<std::string>& rows) const {
  std::vector<std::optional<WorkInfo>> works;
  works.reserve(rows.size());
  for (auto& listed : listingsOfRows(rows)) {
    works.push_back(listed ? std::optional(std::move(listed->work)) : std::nullopt);
  }
  return works;
}

std::vector<std::optional<ListedMedia>> WorkCatalog::listingsOfRows(
    const std::vector<std::string>& rows) const {
  std::vector<std::optional<ListedMedia>> result(rows.size());
  std::lock_guard lock(mutex_);
  // Rows from `end` on have their work. A latest work that is not the list's tail was parsed
  // outside this list and is passed over.
  std::size_t end = rows.size();
  for (auto listed = latest_.rbegin(); listed != latest_.rend() && end > 0; ++listed) {
    const std::size_t count = listed->addresses.size();
    if (count > end) continue;
    const std::size_t start = end - count;
    if (!std::equal(listed->addresses.begin(), listed->addresses.end(),
                    rows.begin() + static_cast<std::ptrdiff_t>(start))) {
      continue;
    }
    for (std::size_t i = 0; i < count; ++i) {
      result[start + i] = ListedMedia{.work = listed->work, .place = listed->places[i]};
    }
    end = start;
  }
  for (std::size_t row = 0; row < end; ++row) {
    const auto found = works_.find(rows[row]);
    if (found != works_.end()) result[row] = found->second;
  }
  return result;
}

}  // namespace fennex

#include "app/work_catalog.hpp"

namespace fennex {

void WorkCatalog::remember(const Response& answer) {
  // Only a code-200 answer names a work; the others carry no media.
  if (answer.code != 200) return;
  const Data& data = answer.data;
  const WorkInfo work{.platform = data.platform, .author = data.author, .title = data.title};
  std::lock_guard lock(mutex_);
  const auto note = [&](const std::string& address) {
    if (!address.empty()) works_.insert_or_assign(address, work);
  };
  note(data.coverUrl);
  for (const auto* list : {&data.imageUrls, &data.videoUrls}) {
    if (!list->has_value()) continue;
    for (const std::string& address : **list) note(address);
  }
}

std::optional<WorkInfo> WorkCatalog::workOf(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto found = works_.find(address);
  if (found == works_.end()) return std::nullopt;
  return found->second;
}

}  // namespace fennex

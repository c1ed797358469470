// Temporary: stands in for the naming work on its own branch until that branch is merged.
#include <cstdio>
#include <map>
#include <mutex>

#include "app/data_store.hpp"
#include "app/file_naming.hpp"
#include "app/work_catalog.hpp"

namespace fennex {

// Pads to at least three digits and never truncates: 7 as a video gives "download_007.mp4", 1234
// as an image "download_1234.jpg".
std::string defaultFileName(bool video, std::int64_t number) {
  char name[64];
  std::snprintf(name, sizeof name, "download_%03lld%s", static_cast<long long>(number),
                video ? ".mp4" : ".jpg");
  return name;
}

// Matches by prefix, so parameters after the type do no harm: "image/png; q=1" gives ".png". The
// match is case-sensitive, and an unlisted type gives an empty string.
std::string extensionForContentType(std::string_view contentType) {
  if (contentType.starts_with("image/png")) return ".png";
  if (contentType.starts_with("image/jpeg")) return ".jpg";
  if (contentType.starts_with("video/mp4")) return ".mp4";
  return {};
}

// The largest size_t stands for no limit, whatever the folder.
std::size_t fileNameRoom(const std::filesystem::path&) {
  return std::numeric_limits<std::size_t>::max();
}

// Author "ann", title "Trip", number 7 and ".jpg" give "ann_Trip_007.jpg"; the room argument is
// ignored.
std::string workFileName(const WorkInfo& work, std::int64_t number, std::string_view extension,
                         std::size_t) {
  char digits[32];
  std::snprintf(digits, sizeof digits, "%03lld", static_cast<long long>(number));
  return work.author + "_" + work.title + "_" + digits + std::string(extension);
}

// Files the work under its cover and each listed address; an address seen again takes the newest
// work.
void WorkCatalog::remember(const Response& answer) {
  if (answer.code != 200) return;
  std::lock_guard lock(mutex_);
  const WorkInfo work{answer.data.platform, answer.data.author, answer.data.title};
  if (!answer.data.coverUrl.empty()) works_[answer.data.coverUrl] = work;
  for (const auto* list : {&answer.data.videoUrls, &answer.data.imageUrls}) {
    // Tests the optional, not the pointer: an absent list is skipped.
    if (*list) {
      for (const auto& address : **list) works_[address] = work;
    }
  }
}

// Returns a copy, so the result stays valid after the lock is released.
std::optional<WorkInfo> WorkCatalog::workOf(const std::string& address) const {
  std::lock_guard lock(mutex_);
  const auto found = works_.find(address);
  if (found == works_.end()) return std::nullopt;
  return found->second;
}

namespace {
std::mutex standInMutex;
std::map<const DataStore*, FileNaming> standInNaming;
}  // namespace

// A store that was never given a naming reads as FileNaming::number.
FileNaming DataStore::fileNaming() const {
  std::lock_guard lock(standInMutex);
  auto found = standInNaming.find(this);
  return found == standInNaming.end() ? FileNaming::number : found->second;
}

std::expected<void, std::string> DataStore::setFileNaming(FileNaming naming) {
  std::lock_guard lock(standInMutex);
  standInNaming[this] = naming;
  return {};
}

}  // namespace fennex

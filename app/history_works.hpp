#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/library_record.hpp"
#include "app/records.hpp"

namespace fennex {

// What the record knows of a history link: the work of its newest parse.
struct HistoryWork {
  std::string link;
  std::string platform;
  std::string author;
  std::string title;

  bool operator==(const HistoryWork&) const = default;
};

// Keys in the order the page reads them: link, platform, author, title.
void to_json(nlohmann::ordered_json& j, const HistoryWork& w);

// One entry per distinct history link whose work the record holds, in the history's order; links
// parsed before the record existed (or since forgotten) are left out. One look-up for the list.
std::vector<HistoryWork> historyWorks(const std::vector<HistoryItem>& history,
                                      const LibraryRecord& record);

}  // namespace fennex

/*
 * Pairs history links with the works the record holds for them and writes each pair as JSON.
 * Repeated links are dropped first; one batch look-up then answers by position, so links and works
 * must stay aligned.
 */
#include "app/history_works.hpp"

#include <algorithm>
#include <optional>

namespace fennex {

void to_json(nlohmann::ordered_json& j, const HistoryWork& w) {
  j = nlohmann::ordered_json::object();
  j["link"] = w.link;
  j["platform"] = w.platform;
  j["author"] = w.author;
  j["title"] = w.title;
}

std::vector<HistoryWork> historyWorks(const std::vector<HistoryItem>& history,
                                      const LibraryRecord& record) {
  std::vector<std::string> links;
  links.reserve(history.size());
  for (const HistoryItem& item : history) {
    // Keeps the first appearance: links A, B, A become A, B.
    if (std::ranges::find(links, item.url) == links.end()) links.push_back(item.url);
  }
  const std::vector<std::optional<WorkInfo>> works = record.parsedWorksFor(links);
  std::vector<HistoryWork> answer;
  for (std::size_t at = 0; at < links.size(); ++at) {
    if (!works[at]) continue;
    answer.push_back({.link = links[at],
                      .platform = works[at]->platform,
                      .author = works[at]->author,
                      .title = works[at]->title});
  }
  return answer;
}

}  // namespace fennex

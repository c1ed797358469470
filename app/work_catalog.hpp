#pragma once

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "app/file_naming.hpp"
#include "app/media_place.hpp"
#include "app/records.hpp"

namespace fennex {

// A listed address: its work and its place in that work.
struct ListedMedia {
  WorkInfo work;
  MediaPlace place;
};

// For the run: which work each media address came from, learnt from the parse answers the
// back-end returned, so that downloads can be named after the work without the page sending it.
// Any thread may use it.
class WorkCatalog {
 public:
  // Records the work of every address (cover, images, videos) of a code-200 answer; an address
  // already known from another work now belongs to this one.
  void remember(const Response& answer);
  std::optional<WorkInfo> workOf(const std::string& address) const;
  std::optional<ListedMedia> listingOf(const std::string& address) const;

  // The work of each row of a list the page built from parse answers. The page's list is the
  // address lists (cover, images, videos) of the works it parsed since it was last cleared, one
  // after the other in the order they were answered, so it is matched from its end against the
  // latest works: rows of two works that share an address (a common cover) each keep their own.
  // Rows no whole work covers fall back to workOf.
  std::vector<std::optional<WorkInfo>> worksOfRows(const std::vector<std::string>& rows) const;
  // The same matching, with each row's place in its work.
  std::vector<std::optional<ListedMedia>> listingsOfRows(
      const std::vector<std::string>& rows) const;

 private:
  struct ListedWork {
    std::vector<std::string> addresses;  // as the page lists them, an empty cover included
    std::vector<MediaPlace> places;      // of each address, in the same order
    WorkInfo work;
  };

  mutable std::mutex mutex_;  // guards works_ and latest_
  std::unordered_map<std::string, ListedMedia> works_;
  std::deque<ListedWork> latest_;  // oldest first
};

}  // namespace fennex

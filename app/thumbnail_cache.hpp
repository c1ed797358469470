#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/picture_thumbnail.hpp"

namespace fennex {

// Made thumbnails by address, in memory only, bounded by their bytes: each entry counts its
// address and its picture. When an addition passes the bound, the least recently used entries
// leave first. Not thread-safe: its owner guards it.
class ThumbnailCache {
 public:
  explicit ThumbnailCache(std::size_t maxBytes) : maxBytes_(maxBytes) {}
  ThumbnailCache(const ThumbnailCache&) = delete;
  ThumbnailCache& operator=(const ThumbnailCache&) = delete;

  // The thumbnail made for the address, now the most recently used; nullptr when none is kept.
  std::shared_ptr<const platform::Thumbnail> find(std::string_view address);
  // Keeps the thumbnail as the most recently used, replacing one kept for the address. One larger
  // than the whole bound is not kept.
  void add(const std::string& address, std::shared_ptr<const platform::Thumbnail> thumbnail);

  // What the entries count now.
  std::size_t bytes() const { return bytes_; }

 private:
  struct Entry {
    std::string address;
    std::shared_ptr<const platform::Thumbnail> thumbnail;
    std::size_t cost = 0;
  };
  using Entries = std::list<Entry>;

  void erase(Entries::iterator entry);

  const std::size_t maxBytes_;
  Entries entries_;  // the most recently used first
  // Views of the entries' own addresses, which a list keeps in place.
  std::unordered_map<std::string_view, Entries::iterator> index_;
  std::size_t bytes_ = 0;
};

}  // namespace fennex

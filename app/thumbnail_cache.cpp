/*
 * Pairs a list in order of use with an index into it, so that finding, refreshing and evicting an
 * entry need no scan.
 */
#include "app/thumbnail_cache.hpp"

#include <iterator>
#include <utility>

namespace fennex {

std::shared_ptr<const platform::Thumbnail> ThumbnailCache::find(std::string_view address) {
  const auto found = index_.find(address);
  if (found == index_.end()) return nullptr;
  // Splicing relinks the node without invalidating the iterator held in index_.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->thumbnail;
}

void ThumbnailCache::add(const std::string& address,
                         std::shared_ptr<const platform::Thumbnail> thumbnail) {
  if (const auto found = index_.find(address); found != index_.end()) erase(found->second);
  const std::size_t cost = address.size() + thumbnail->bytes.size();
  // Ensures that the eviction loop can end: with a bound of 100, a cost of 30 evicts until at most
  // 70 remain.
  if (cost > maxBytes_) return;
  while (bytes_ + cost > maxBytes_) erase(std::prev(entries_.end()));
  entries_.push_front({address, std::move(thumbnail), cost});
  index_.emplace(entries_.front().address, entries_.begin());
  bytes_ += cost;
}

void ThumbnailCache::erase(Entries::iterator entry) {
  bytes_ -= entry->cost;
  // Must precede the list's erase, which frees the address this key views.
  index_.erase(entry->address);
  entries_.erase(entry);
}

}  // namespace fennex

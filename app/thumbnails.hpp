#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "app/thumbnail_cache.hpp"
#include "net/http_client.hpp"
#include "platform/picture_thumbnail.hpp"

namespace fennex {

struct ThumbnailSettings {
  // One request in all: waiting for a slot or for another request's result, the fetch, the
  // decoding.
  std::chrono::milliseconds timeLimit{30'000};
  // A source that declares or delivers more is refused.
  std::uint64_t maxSourceBytes = 40'000'000;
  // Thumbnails being made (fetched and decoded) at once, across all callers.
  std::size_t maxAtOnce = 4;
  // What the kept thumbnails may count in all (their addresses and pictures).
  std::size_t cacheBytes = 32 * 1024 * 1024;
  platform::ThumbnailLimits picture{};
};

struct ThumbnailError {
  enum class Kind {
    tooLarge,     // the source's bytes or the picture's pixels are over the limits
    undecodable,  // not a picture of an allowed format, or a broken one
    fetchFailed,  // the exchange failed, or the source answered other than 2xx
    timedOut,     // the time limit passed first
    failed,       // the program's own fault (out of memory)
  };
  Kind kind = Kind::failed;
  std::string reason;  // one line
};

// Thumbnails of media addresses for the page: fetched as the preview fetches (a browser's
// User-Agent, the address's origin as Referer, redirects followed), decoded by the platform's
// decoder, kept in memory. At most `maxAtOnce` are made at once; callers asking for an address
// that is being made wait for that result instead of making it again. Failures are not kept.
// Thread-safe.
class Thumbnails {
 public:
  using Clock = std::chrono::steady_clock;
  using Result = std::expected<std::shared_ptr<const platform::Thumbnail>, ThumbnailError>;

  Thumbnails(net::HttpClient& client, ThumbnailSettings settings);
  Thumbnails(const Thumbnails&) = delete;
  Thumbnails& operator=(const Thumbnails&) = delete;

  const ThumbnailSettings& settings() const { return settings_; }

  // The address's thumbnail, from memory or made now; timedOut once `deadline` passes while
  // waiting or fetching.
  Result thumbnailOf(const std::string& address, Clock::time_point deadline);

 private:
  // One address being made, and its result once `done`.
  struct Flight {
    bool done = false;
    Result result = std::unexpected(ThumbnailError{});
  };

  // Fetches and decodes, without the lock.
  Result make(const std::string& address, Clock::time_point deadline) const;
  std::expected<std::string, ThumbnailError> fetch(const std::string& address,
                                                   Clock::time_point deadline) const;

  net::HttpClient& client_;
  const ThumbnailSettings settings_;

  std::mutex mutex_;                 // guards everything below
  std::condition_variable changed_;  // a slot was freed or a flight landed
  std::size_t making_ = 0;           // flights between their start and their landing
  std::map<std::string, std::shared_ptr<Flight>, std::less<>> flights_;  // by address
  ThumbnailCache cache_;
};

}  // namespace fennex

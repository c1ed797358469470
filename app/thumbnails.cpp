/*
 * Makes thumbnails with one maker for each address at a time and a bound on makers overall. A
 * caller takes a kept thumbnail, joins a flight for the same address, or waits for a slot and
 * becomes the maker. The maker fetches and decodes without the lock, then takes it again to
 * publish the result, free the slot and wake the waiters. The mutex guards the cache, the flights
 * and the slot count alike.
 */
#include "app/thumbnails.hpp"

#include <algorithm>
#include <exception>
#include <string_view>
#include <utility>

#include "app/browser_request.hpp"
#include "app/byte_count.hpp"

namespace fennex {

namespace {

using Kind = ThumbnailError::Kind;

std::unexpected<ThumbnailError> error(Kind kind, std::string reason) {
  return std::unexpected(ThumbnailError{kind, std::move(reason)});
}

std::unexpected<ThumbnailError> timedOut(std::chrono::milliseconds limit) {
  return error(Kind::timedOut,
               "no thumbnail within " + std::to_string(limit.count()) + " milliseconds");
}

}  // namespace

// The cache reads the member settings_, not the moved-from parameter; this needs settings_ to stay
// declared before cache_.
Thumbnails::Thumbnails(net::HttpClient& client, ThumbnailSettings settings)
    : client_(client), settings_(std::move(settings)), cache_(settings_.cacheBytes) {}

Thumbnails::Result Thumbnails::thumbnailOf(const std::string& address, Clock::time_point deadline) {
  std::shared_ptr<Flight> flight;
  {
    std::unique_lock lock(mutex_);
    // Each wake-up looks again: while this caller waited for a slot, another may have started
    // this address or finished it.
    for (;;) {
      if (auto kept = cache_.find(address)) return kept;
      if (const auto found = flights_.find(address); found != flights_.end()) {
        // A shared copy, because the maker removes the flight from the map before this waiter can
        // run again.
        const std::shared_ptr<Flight> other = found->second;
        // The predicate is needed because changed_ also signals other flights. A failed flight
        // hands its error to its waiters, who do not try again.
        if (!changed_.wait_until(lock, deadline, [&] { return other->done; })) {
          return timedOut(settings_.timeLimit);
        }
        return other->result;
      }
      if (making_ < settings_.maxAtOnce) break;
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout) {
        return timedOut(settings_.timeLimit);
      }
    }
    // Claimed under the same hold of the lock as the checks above, so two callers cannot both
    // start this address or take the last slot.
    ++making_;
    flight = std::make_shared<Flight>();
    flights_.emplace(address, flight);
  }

  Result result = error(Kind::failed, "the thumbnail could not be made");
  // An exception escaping here would skip the landing below, leaving the slot taken and the flight
  // never done.
  try {
    result = make(address, deadline);
  } catch (const std::exception& fault) {
    result = error(Kind::failed, fault.what());
  }

  {
    // One hold of the lock covers the whole landing, so a waiter that sees done also sees the
    // result.
    std::lock_guard lock(mutex_);
    flights_.erase(address);
    --making_;
    flight->done = true;
    flight->result = result;
    if (result) cache_.add(address, *result);
  }
  // Waiters for slots and for different flights share this condition, so waking just one could
  // pick a caller that cannot proceed.
  changed_.notify_all();
  return result;
}

Thumbnails::Result Thumbnails::make(const std::string& address, Clock::time_point deadline) const {
  auto body = fetch(address, deadline);
  if (!body) return std::unexpected(std::move(body.error()));
  auto made = platform::makeThumbnail(*body, settings_.picture);
  if (!made) {
    const bool tooLarge = made.error().kind == platform::ThumbnailFailure::Kind::tooLarge;
    return error(tooLarge ? Kind::tooLarge : Kind::undecodable, std::move(made.error().reason));
  }
  return std::make_shared<const platform::Thumbnail>(std::move(*made));
}

std::expected<std::string, ThumbnailError> Thumbnails::fetch(const std::string& address,
                                                             Clock::time_point deadline) const {
  // A failure at the deadline is the time limit's, whatever curl calls it.
  const auto failedFetch = [&](std::string text) {
    if (Clock::now() >= deadline) return timedOut(settings_.timeLimit);
    return error(Kind::fetchFailed, std::move(text));
  };
  // Rounded up, so that curl's limit never ends before the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // Waiting for a slot may have used up the time; a remainder of 0.2 ms still counts as 1.
  if (left.count() <= 0) return timedOut(settings_.timeLimit);
  net::HttpRequest request;
  request.url = address;
  askAsABrowser(request);
  request.timeLimit = left;
  auto answer = client_.send(request);
  if (!answer) return failedFetch(answer.error());
  if (answer->status() < 200 || answer->status() > 299) {
    return error(Kind::fetchFailed, "the source answered " + std::to_string(answer->status()));
  }

  const std::uint64_t limit = settings_.maxSourceBytes;
  const std::string overLimit =
      "the source is over the limit of " + std::to_string(limit) + " bytes";
  const auto declared = declaredLength(answer->headers());
  // Refuses on the declared length before reading the body; the count in the callback covers a
  // missing or understated one.
  if (declared && static_cast<std::uint64_t>(*declared) > limit) {
    return error(Kind::tooLarge, overLimit);
  }
  std::string body;
  bool over = false;
  bool noMemory = false;
  const auto piped = answer->pipe([&](std::string_view piece) noexcept {
    // Checked before appending, so body never exceeds the limit: at 40,000,000 with 39,999,000
    // held, a piece of 1,000 fits and one of 1,001 stops the transfer.
    if (body.size() + piece.size() > limit) {
      over = true;
      return false;
    }
    try {
      body.append(piece);
      return true;
    } catch (const std::exception&) {
      noMemory = true;
      return false;
    }
  });
  // The flags come before piped, so that a stop made by the callback is reported by its own cause
  // and not as a failed fetch.
  if (over) return error(Kind::tooLarge, overLimit);
  if (noMemory) return error(Kind::failed, "no memory for the source's bytes");
  if (!piped) return failedFetch(piped.error());
  return body;
}

}  // namespace fennex

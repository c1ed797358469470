#include "app/transfer.hpp"

#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/browser_request.hpp"
#include "base/utf8_path.hpp"
#include "platform/output_file.hpp"

namespace fennex {
namespace {

namespace fs = std::filesystem;
using platform::OutputFile;

// Bytes moved from the answer to the file per step: the only buffer a download holds, so memory
// stays the same whatever the size of the file. The size of the client's receive buffer; kept
// below malloc's mmap threshold so that each transfer reuses warm memory instead of faulting in
// fresh pages.
constexpr std::size_t kCopyBufferBytes = 64 * 1024;
// Beyond this many " (n)" variants of a taken name the folder is hopeless; say so.
constexpr int kMaxNameVariants = 10'000;
constexpr std::string_view kPartSuffix = ".part";

// What one try ended with, and what the transfer does next.
enum class Next { done, retry, fail, cancelled };

struct Attempt {
  Next next = Next::fail;
  const char* what = kDownloadFailed;
  std::string reason{};
  fs::path saved{};
};

Attempt cancelled() {
  return {.next = Next::cancelled};
}

// A busy or failing server may answer the next try.
bool isCurableStatus(int status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599);
}

// The body's length when the answer declares it for the bytes we receive; -1 otherwise.
std::int64_t declaredLength(const net::HttpHeaders& headers) {
  if (headers.find("Transfer-Encoding") != nullptr) return -1;
  const std::string* text = headers.find("Content-Length");
  if (text == nullptr) return -1;
  std::int64_t length = -1;
  const char* end = text->data() + text->size();
  const auto [stopped, error] = std::from_chars(text->data(), end, length);
  if (error != std::errc{} || stopped != end || length < 0) return -1;
  return length;
}

fs::path withSuffix(fs::path path, std::string_view suffix) {
  path += pathFromUtf8(suffix);
  return path;
}

// "name.ext", then "name (1).ext", "name (2).ext"...
fs::path variantOf(const fs::path& target, int variant) {
  if (variant == 0) return target;
  const fs::path name = target.filename();
  return target.parent_path() /
         pathFromUtf8(utf8FromPath(name.stem()) + " (" + std::to_string(variant) + ")" +
                      utf8FromPath(name.extension()));
}

// Something has the name: a file, a folder, a link (even a broken one). A name that cannot be
// looked at counts as free, so that creating it reports why.
bool nameInUse(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(fs::symlink_status(path, ignored));
}

void removeQuietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

// A claimed ".part" and the name it is written for.
struct Reservation {
  OutputFile part;
  fs::path asked;  // the name the file was meant to have
  fs::path name;   // the variant of it that was reserved
  int variant = 0;
};

// A batch's file: the first variant of the name whose file and ".part" are both free, so that
// the ".part" of another transfer, or one left by a process that was killed, holds its name.
std::expected<Reservation, std::string> reserveFree(const fs::path& target) {
  for (int variant = 0; variant <= kMaxNameVariants; ++variant) {
    const fs::path name = variantOf(target, variant);
    const fs::path part = withSuffix(name, kPartSuffix);
    if (nameInUse(name) || nameInUse(part)) continue;
    auto file = OutputFile::createNew(part, name);
    if (file) return Reservation{std::move(*file), target, name, variant};
    if (!file.error().nameTaken) return std::unexpected(std::move(file.error().message));
  }
  return std::unexpected("open " + utf8FromPath(target) + ": every name up to \" (" +
                         std::to_string(kMaxNameVariants) + ")\" is taken");
}

// A single download's file: "<chosen>.part", or "<chosen>.1.part" and on when another download
// of the same file holds that.
std::expected<Reservation, std::string> reserveFor(const fs::path& target) {
  for (int variant = 0;; ++variant) {
    // Built by appending: GCC 12 at -O3 misreads the concatenation as an overflow.
    std::string suffix;
    if (variant > 0) {
      suffix += '.';
      suffix += std::to_string(variant);
    }
    suffix += kPartSuffix;
    auto file = OutputFile::createNew(withSuffix(target, suffix), target);
    if (file) return Reservation{std::move(*file), target, target, 0};
    if (!file.error().nameTaken || variant == kMaxNameVariants) {
      return std::unexpected(std::move(file.error().message));
    }
  }
}

// Gives the whole ".part" its name: the chosen one, replacing it, or the reserved variant, never
// replacing; when that name appeared meanwhile, the next free one.
std::expected<fs::path, std::string> publish(const Reservation& reserved, bool replace) {
  const fs::path& part = reserved.part.path();
  if (replace) {
    auto moved = platform::moveFile(part, reserved.name, /*replace=*/true);
    if (!moved) return std::unexpected(std::move(moved.error().message));
    return reserved.name;
  }
  for (int variant = reserved.variant;; ++variant) {
    const fs::path name = variantOf(reserved.asked, variant);
    if (variant != reserved.variant && nameInUse(withSuffix(name, kPartSuffix))) continue;
    auto moved = platform::moveFile(part, name, /*replace=*/false);
    if (moved) return name;
    if (!moved.error().nameTaken || variant == kMaxNameVariants) {
      return std::unexpected(std::move(moved.error().message));
    }
  }
}

// Copies the answer into the reserved file, then names it.
Attempt save(net::HttpResponse& answer, Reservation& reserved, bool replace, std::int64_t total,
             const std::stop_token& stop, FileProgress& progress) {
  // Every way out but a whole file removes the ".part" as it closes.
  const auto discard = [&](Attempt outcome) {
    reserved.part.removeOnClose();
    return outcome;
  };
  // Not zeroed: every byte written to the file has been read into it first.
  const auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferBytes);
  const std::span<char> space(buffer.get(), kCopyBufferBytes);
  std::int64_t received = 0;
  for (;;) {
    auto count = answer.read(space);
    if (!count) {
      if (stop.stop_requested()) return discard(cancelled());
      const bool curable = answer.failure() == net::HttpFailure::connection;
      return discard({.next = curable ? Next::retry : Next::fail, .reason = count.error()});
    }
    if (*count == 0) break;
    if (auto written = reserved.part.write(space.first(*count)); !written) {
      return discard({.what = kWriteFailed, .reason = written.error()});
    }
    received += static_cast<std::int64_t>(*count);
    progress.running(received, total);
  }
  if (total >= 0 && received != total) {
    // An answer that ended early on a connection that closed cleanly: as good as cut.
    return discard({.next = Next::retry,
                    .reason = "the answer ended after " + std::to_string(received) + " of its " +
                              std::to_string(total) + " bytes"});
  }
  progress.arrived(received, total);
  if (stop.stop_requested()) return discard(cancelled());

  const fs::path part = reserved.part.path();
  if (auto closed = reserved.part.close(); !closed) {
    removeQuietly(part);
    return {.what = kWriteFailed, .reason = closed.error()};
  }
  auto named = publish(reserved, replace);
  if (!named) {
    removeQuietly(part);
    return {.what = kWriteFailed, .reason = named.error()};
  }
  return {.next = Next::done, .saved = std::move(*named)};
}

Attempt attempt(net::HttpClient& client, const std::string& link, const TransferPlan& plan,
                const std::stop_token& stop, FileProgress& progress) {
  net::HttpRequest request;
  request.url = link;
  request.stop = stop;
  askAsABrowser(request);
  auto answer = client.fetch(request);
  if (!answer) {
    switch (answer.error().kind) {
      case net::HttpFailure::stopped:
        return cancelled();
      case net::HttpFailure::connection:
        return {.next = Next::retry, .reason = std::move(answer.error().text)};
      case net::HttpFailure::other:
        break;
    }
    return {.reason = std::move(answer.error().text)};
  }
  // An answer other than 2xx is an error page, not the media.
  const int status = answer->status();
  if (status < 200 || status > 299) {
    return {.next = isCurableStatus(status) ? Next::retry : Next::fail,
            .reason = "HTTP " + std::to_string(status)};
  }
  const std::int64_t total = declaredLength(answer->headers());
  progress.running(0, total);
  const fs::path target = plan.targetFor(answer->headers());
  if (plan.makeFolder) {
    // A folder that cannot be made is reported by the file's creation, in the system's words.
    std::error_code ignored;
    fs::create_directory(target.parent_path(), ignored);
  }
  auto reserved = plan.replace ? reserveFor(target) : reserveFree(target);
  if (!reserved) return {.what = kCreateFailed, .reason = std::move(reserved.error())};
  return save(*answer, *reserved, plan.replace, total, stop, progress);
}

// Sleeps for `delay` unless a stop comes first; false when it did.
bool pauseUnlessStopped(std::chrono::milliseconds delay, const std::stop_token& stop) {
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace

TransferResult runTransfer(net::HttpClient& client, const std::string& link,
                           const TransferPlan& plan, const RetrySchedule& retries,
                           std::stop_token stop, FileProgress& progress) {
  for (std::size_t tried = 0;; ++tried) {
    Attempt outcome = attempt(client, link, plan, stop, progress);
    if (outcome.next == Next::retry && tried < retries.delays.size()) {
      std::fprintf(stderr, "download: try %zu failed (%s), trying again in %lld ms\n", tried + 1,
                   outcome.reason.c_str(), static_cast<long long>(retries.delays[tried].count()));
      if (!pauseUnlessStopped(retries.delays[tried], stop)) return {.state = FileState::cancelled};
      continue;
    }
    switch (outcome.next) {
      case Next::done:
        return {.state = FileState::done, .saved = std::move(outcome.saved)};
      case Next::cancelled:
        return {.state = FileState::cancelled};
      case Next::retry:
      case Next::fail:
        break;
    }
    return {.state = FileState::failed,
            .error = outcome.what + outcome.reason,
            .reason = std::move(outcome.reason)};
  }
}

}  // namespace fennex

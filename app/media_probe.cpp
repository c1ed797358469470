#include "app/media_probe.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "app/browser_request.hpp"
#include "base/ascii.hpp"
#include "net/url.hpp"

namespace fennex {

namespace {

// Leading bytes of the video containers the probe knows, tried in this order.
constexpr std::array<std::string_view, 5> kVideoSignatures = {
    std::string_view("\x00\x00\x00\x18\x66\x74\x79\x70", 8),  // MP4/MOV, a 24-byte "ftyp" box
    std::string_view("\x1A\x45\xDF\xA3", 4),                  // Matroska, WebM
    std::string_view("\x30\x26\xB2\x75\x8E\x66\xCF\x11", 8),  // ASF (Windows Media)
    std::string_view("\x00\x00\x01\xBA", 4),                  // MPEG program stream
    std::string_view("\x00\x00\x01\xB3", 4),                  // MPEG video sequence header
};

// Only the first 512 bytes are asked for; one read of at most 12 of them is judged.
constexpr const char* kProbeRange = "bytes=0-511";
constexpr std::size_t kReadBytes = 12;
constexpr std::size_t kMinimumBytes = 4;
// Far more addresses than a run lists; past it the record starts again rather than grow.
constexpr std::size_t kRememberedVideos = 10'000;

bool declaresVideo(const net::HttpHeaders& headers) {
  const std::string* type = headers.find("Content-Type");
  return type != nullptr && base::startsWithIgnoringCase(*type, "video/");
}

bool beginsWithVideoSignature(std::string_view head) {
  return std::ranges::any_of(kVideoSignatures, [&](std::string_view signature) {
    return signature.size() <= head.size() && head.starts_with(signature);
  });
}

}  // namespace

MediaProbe::MediaProbe(net::HttpClient& client, std::chrono::milliseconds timeLimit)
    : client_(client), timeLimit_(timeLimit) {}

bool MediaProbe::isVideoLink(const std::string& link, std::stop_token stop) const {
  if (!net::parseUrl(link)) return false;
  if (knownVideo(link)) return true;
  net::HttpRequest request;
  request.url = link;
  askAsABrowser(request);
  request.headers.set("Range", kProbeRange);
  request.timeLimit = timeLimit_;
  request.stop = std::move(stop);
  auto answer = client_.send(request);
  if (!answer) return false;
  // The status does not matter: an error page that declares a video type still counts.
  if (declaresVideo(answer->headers())) {
    rememberVideo(link);
    return true;
  }

  // One read, not a loop: a short first delivery is all that is judged. Leaving the answer
  // abandons the rest of the transfer, even when the server ignored the range.
  std::array<char, kReadBytes> buffer{};
  auto count = answer->read(buffer);
  if (!count || *count < kMinimumBytes) return false;
  return beginsWithVideoSignature(std::string_view(buffer.data(), *count));
}

bool MediaProbe::knownVideo(const std::string& link) const {
  std::lock_guard lock(videosMutex_);
  return videos_.contains(link);
}

void MediaProbe::rememberVideo(const std::string& link) const {
  std::lock_guard lock(videosMutex_);
  if (videos_.size() >= kRememberedVideos) videos_.clear();
  videos_.insert(link);
}

}  // namespace fennex

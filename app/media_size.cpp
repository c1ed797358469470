#include "app/media_size.hpp"

#include <optional>
#include <string_view>

#include "app/browser_request.hpp"
#include "app/byte_count.hpp"
#include "base/ascii.hpp"

namespace fennex {

namespace {

constexpr std::int64_t kUnknown = -1;

// The total of "bytes <first>-<last>/<total>"; nullopt for "*" or anything malformed.
std::optional<std::int64_t> rangeTotal(std::string_view range) {
  constexpr std::string_view kUnit = "bytes ";
  if (!base::startsWithIgnoringCase(range, kUnit)) return std::nullopt;
  const auto slash = range.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return byteCount(range.substr(slash + 1));
}

}  // namespace

std::int64_t mediaSizeOf(net::HttpClient& client, const std::string& address,
                         std::chrono::milliseconds timeLimit) {
  net::HttpRequest request;
  request.url = address;
  askAsABrowser(request);
  request.headers.set("Range", "bytes=0-0");
  request.timeLimit = timeLimit;
  // Leaving the answer abandons its body: a server that ignored the range is never read whole.
  const auto answer = client.send(request);
  if (!answer) return kUnknown;
  std::optional<std::int64_t> size;
  if (answer->status() == 206) {
    if (const std::string* range = answer->headers().find("Content-Range")) {
      size = rangeTotal(*range);
    }
  } else if (answer->status() == 200) {
    size = declaredLength(answer->headers());
  }
  return size.value_or(kUnknown);
}

}  // namespace fennex

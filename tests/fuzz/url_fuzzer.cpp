// The address parser on any text, and the origin built from what it accepts.

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ascii.hpp"
#include "base/unique_handle.hpp"
#include "codec/utf8.hpp"
#include "fuzz_check.hpp"
#include "net/url.hpp"

namespace {

using UrlHandle = fennex::base::UniqueHandle<CURLU, curl_url_cleanup>;
using CurlText = fennex::base::UniqueHandle<char, curl_free>;

// What curl makes of an address: the scheme, and the server it would reach.
struct CurlReading {
  std::string scheme, host, port, zone;
  bool operator==(const CurlReading&) const = default;
};

std::string part(CURLU* url, CURLUPart which) {
  char* text = nullptr;
  const CURLUcode got = curl_url_get(url, which, &text, 0);
  const CurlText owned(text);
  return got == CURLUE_OK && owned ? std::string(owned.get()) : std::string("<none>");
}

std::optional<CurlReading> readWithCurl(const std::string& address) {
  const UrlHandle url(curl_url());
  FUZZ_CHECK(url != nullptr);
  if (curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    return std::nullopt;
  }
  return CurlReading{part(url.get(), CURLUPART_SCHEME), part(url.get(), CURLUPART_HOST),
                     part(url.get(), CURLUPART_PORT), part(url.get(), CURLUPART_ZONEID)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const auto url = fennex::net::parseUrl(address);
  if (!url) {
    // The text becomes a plain-text answer and a log line.
    FUZZ_CHECK(!url.error().empty());
    FUZZ_CHECK(url.error().find_first_of("\r\n") == std::string::npos);
    FUZZ_CHECK(fennex::codec::isValidUtf8(url.error()));
    return 0;
  }
  FUZZ_CHECK(url->full == address);
  FUZZ_CHECK(address.find('\0') == std::string_view::npos);  // all of it is what curl checked
  const auto whole = readWithCurl(url->full);
  FUZZ_CHECK(whole.has_value());
  FUZZ_CHECK(url->scheme == whole->scheme);
  const std::string_view written = address.substr(0, url->scheme.size());
  FUZZ_CHECK(fennex::base::equalsIgnoringCase(written, url->scheme));
  if (url->scheme == "http" || url->scheme == "https") FUZZ_CHECK(!url->hostAndPort.empty());

  // The host and port are the text after "scheme://" and any "user@", up to the path.
  const std::string_view authority = url->hostAndPort;
  FUZZ_CHECK(authority.find_first_of("/?#@") == std::string_view::npos);
  if (!authority.empty()) {
    FUZZ_CHECK(address.substr(written.size()).starts_with("://"));
    const std::string_view rest = address.substr(written.size() + 3);
    const std::string_view span = rest.substr(0, rest.find_first_of("/?#"));
    FUZZ_CHECK(span.ends_with(authority));
    FUZZ_CHECK(span.size() == authority.size() || span[span.size() - authority.size() - 1] == '@');

    // The origin names the very server curl reaches for the whole address, and is itself an
    // address that keeps its origin.
    const std::string origin = fennex::net::originOf(*url);
    const auto fromOrigin = readWithCurl(origin + "/");
    FUZZ_CHECK(fromOrigin.has_value() && *fromOrigin == *whole);
    const auto again = fennex::net::parseUrl(origin);
    FUZZ_CHECK(again.has_value() && fennex::net::originOf(*again) == origin);
  }
  return 0;
}

// The address parser on any text, and the origin built from what it accepts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/utf8.hpp"
#include "fuzz_check.hpp"
#include "net/url.hpp"

namespace {

bool isLowerScheme(std::string_view scheme) {
  if (scheme.empty() || !(scheme[0] >= 'a' && scheme[0] <= 'z')) return false;
  for (const char c : scheme) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

bool sameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  const auto url = fennex::net::parseUrl(address);
  if (!url) {
    // Error texts quote the address the way Go does, so they stay well-formed text to show.
    FUZZ_CHECK(!url.error().empty());
    FUZZ_CHECK(fennex::codec::isValidUtf8(url.error()));
    return 0;
  }
  FUZZ_CHECK(url->full == address);
  FUZZ_CHECK(isLowerScheme(url->scheme));
  FUZZ_CHECK(address.size() > url->scheme.size() && address[url->scheme.size()] == ':' &&
             sameIgnoringAsciiCase(address.substr(0, url->scheme.size()), url->scheme));
  if (url->scheme == "http" || url->scheme == "https") {
    FUZZ_CHECK(!url->host.empty() && url->host != "[]");
  }
  // The port is digits, split off the host at the last ':' outside brackets.
  FUZZ_CHECK(url->port.find_first_not_of("0123456789") == std::string::npos);
  FUZZ_CHECK(url->hostAndPort == url->host || url->hostAndPort == url->host + ":" + url->port);
  if (!url->port.empty()) FUZZ_CHECK(url->hostAndPort == url->host + ":" + url->port);

  const std::string origin = fennex::net::originOf(*url);
  FUZZ_CHECK(origin == url->scheme + "://" + url->hostAndPort);
  // Without escapes the host is kept as written, so its origin parses to the same host and port.
  if (address.find('%') == std::string_view::npos) {
    const auto again = fennex::net::parseUrl(origin);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host &&
               again->port == url->port && again->hostAndPort == url->hostAndPort);
    FUZZ_CHECK(fennex::net::originOf(*again) == origin);
  }
  return 0;
}

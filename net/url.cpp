#include "net/url.hpp"

#include <curl/curl.h>

#include "base/ascii.hpp"
#include "base/unique_handle.hpp"

namespace fennex::net {
namespace {

using UrlHandle = base::UniqueHandle<CURLU, curl_url_cleanup>;

std::unexpected<std::string> refusal(CURLUcode code) {
  return std::unexpected(std::string("invalid address: ") + curl_url_strerror(code));
}

}  // namespace

std::expected<Url, std::string> parseUrl(std::string_view address) {
  Url url;
  url.full = address;
  // curl reads up to the first NUL: what it checked would not be all that is sent.
  if (address.find('\0') != std::string_view::npos) return refusal(CURLUE_MALFORMED_INPUT);
  const UrlHandle parsed(curl_url());
  if (!parsed) return refusal(CURLUE_OUT_OF_MEMORY);
  // Blanks are accepted: the client sends them escaped.
  const unsigned int flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.full.c_str(), flags);
  if (code != CURLUE_OK) return refusal(code);

  // Scheme and authority come from the text: curl rewrites ports ("0080"), IPv6 literals and
  // escapes in the host, while the origin must read as the address does. An accepted address
  // starts with its scheme and ':'.
  const auto colon = address.find(':');
  for (const char c : address.substr(0, colon)) url.scheme += base::toLowerAscii(c);
  if (const auto rest = address.substr(colon + 1); rest.starts_with("//")) {
    const auto authority = rest.substr(2, rest.find_first_of("/?#", 2) - 2);
    url.hostAndPort = authority.substr(authority.find('@') + 1);  // npos + 1: no user part
  }
  // curl would take "x" in "http:///x" or "http:/x" for the host.
  if (url.hostAndPort.empty() && (url.scheme == "http" || url.scheme == "https")) {
    return refusal(CURLUE_NO_HOST);
  }
  return url;
}

std::string originOf(const Url& url) {
  return url.scheme + "://" + url.hostAndPort;
}

}  // namespace fennex::net

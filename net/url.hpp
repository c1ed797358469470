#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace fennex::net {

// An absolute address split the way the media code needs it. The parser follows Go's url.Parse
// where the two can disagree on what counts as an address (invalid characters in the host, bad
// ports, bad escapes), so that error texts read like that parser's.
struct Url {
  std::string scheme;       // lower case
  std::string host;         // as written, without the port; IPv6 literals keep their brackets
  std::string port;         // as written after the host's ':', empty when none
  std::string hostAndPort;  // the authority without user information, exactly as written
  std::string full;         // the whole address as given
};

// Parses an absolute address. Fails with a text such as
// `parse "http://a b/x": invalid character " " in host name`. An http or https address must name
// a host; any address must name a scheme.
std::expected<Url, std::string> parseUrl(std::string_view address);

// Scheme, "://" and the host as written, with ":" and the port when the address names one.
std::string originOf(const Url& url);

}  // namespace fennex::net

#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace fennex::net {

// An absolute address as the media code sends it, with the parts that name where it was found.
struct Url {
  std::string scheme;       // lower case
  std::string hostAndPort;  // the authority without user information, exactly as written
  std::string full;         // the whole address as given
};

// Parses an absolute address with libcurl, any scheme included (one the client does not speak
// fails there). Fails with a text such as "invalid address: Bad hostname". An http or https
// address must name a host after its "//".
std::expected<Url, std::string> parseUrl(std::string_view address);

// Scheme, "://" and the host as written, with ":" and the port when the address names one.
std::string originOf(const Url& url);

}  // namespace fennex::net

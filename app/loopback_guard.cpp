/*
 * Checks whether a request's Host header names a loopback host with the given port, and whether a
 * presented secret equals the expected one. Both refuse missing or empty values.
 */
#include "app/loopback_guard.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <string>

#include "base/ascii.hpp"

namespace fennex {

bool hostIsOurs(const net::HttpHeaders& headers, std::int64_t port) {
  const std::string* host = headers.find("Host");
  if (host == nullptr) return false;
  const std::string_view text = *host;
  // The last colon, because an IPv6 literal contains others: "[::1]:8080" splits into "[::1]" and
  // "8080".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = text.substr(0, colon);
  std::array<char, 24> portDigits{};
  const auto written =
      std::to_chars(portDigits.data(), portDigits.data() + portDigits.size(), port);
  if (text.substr(colon + 1) != std::string_view(portDigits.data(), written.ptr)) return false;
  // Loopback literals cannot be rebound; a name other than localhost can.
  return name == "127.0.0.1" || name == "[::1]" || base::equalsIgnoringCase(name, "localhost");
}

bool sameSecret(std::string_view given, std::string_view expected) {
  if (expected.empty() || given.size() != expected.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < given.size(); ++i) {
    // Collects differing bits over the full length, so the loop does not stop at the first
    // mismatch.
    difference |= static_cast<unsigned char>(given[i] ^ expected[i]);
  }
  return difference == 0;
}

}  // namespace fennex

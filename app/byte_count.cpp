/*
 * Reads body lengths strictly: declaredLength picks the header and byteCount parses its text,
 * giving nullopt rather than a partial number.
 */
#include "app/byte_count.hpp"

#include <charconv>
#include <string>
#include <system_error>

namespace fennex {

std::optional<std::int64_t> byteCount(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return std::nullopt;
  // For a blank, "42" and a blank, first is 1 and the last digit is at 2, so 2 + 1 - 1 = 2
  // characters stay.
  text = text.substr(first, text.find_last_not_of(" \t") + 1 - first);
  std::int64_t count = 0;
  const char* end = text.data() + text.size();
  // from_chars takes no sign but '-', which a count never has.
  if (text.front() == '-') return std::nullopt;
  const auto [stopped, error] = std::from_chars(text.data(), end, count);
  // from_chars stops at the first non-digit: "12a" yields 12 with stopped at the "a", which the
  // comparison with end rejects.
  if (error != std::errc{} || stopped != end) return std::nullopt;
  return count;
}

std::optional<std::int64_t> declaredLength(const net::HttpHeaders& headers) {
  if (headers.find("Transfer-Encoding") != nullptr) return std::nullopt;
  const std::string* length = headers.find("Content-Length");
  if (length == nullptr) return std::nullopt;
  return byteCount(*length);
}

}  // namespace fennex

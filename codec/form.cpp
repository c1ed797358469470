/*
 * Writes and reads form-style query text. formEncode escapes one value; decodeQuery splits a query
 * first and unescapes afterwards, so an escaped "&" or "=" stays part of its key or value.
 * firstQueryValue searches the decoded pairs.
 */
#include "codec/form.hpp"

#include <utility>

#include "base/percent.hpp"

namespace fennex::codec {

namespace {

constexpr bool isUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// '+' is a blank and %XX that byte; nullopt for a "%" not followed by two hex digits.
std::optional<std::string> queryUnescape(std::string_view text) {
  return base::percentDecode(text, true);
}

}  // namespace

std::string formEncode(std::string_view text) {
  constexpr std::string_view kUpperHex = "0123456789ABCDEF";
  std::string out;
  // The worst case is three characters per byte, so the text never reallocates while it grows.
  out.reserve(text.size() * 3);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (isUnreserved(c)) {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 0xFU];
    }
  }
  return out;
}

QueryPairs decodeQuery(std::string_view query) {
  QueryPairs pairs;
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Advanced before any check below can skip the pair, so every pass consumes input and the loop
    // ends.
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const std::size_t eq = pair.find('=');
    // Without "=" the whole pair is the key and the value is empty; "a=b=c" gives key "a" and
    // value "b=c".
    const std::string_view rawKey = pair.substr(0, eq);
    const std::string_view rawValue =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    auto key = queryUnescape(rawKey);
    if (!key) continue;
    auto value = queryUnescape(rawValue);
    if (!value) continue;
    pairs.emplace_back(std::move(*key), std::move(*value));
  }
  return pairs;
}

std::optional<std::string> firstQueryValue(std::string_view query, std::string_view key) {
  for (auto& [name, value] : decodeQuery(query)) {
    // The decoded list is a temporary owned by this loop, so the value can be moved out.
    if (name == key) return std::move(value);
  }
  return std::nullopt;
}

}  // namespace fennex::codec

#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "net/http_headers.hpp"

// Byte counts as answers state them.
namespace fennex {

// The number that the text is, in decimal digits alone (blanks around them allowed); nullopt for
// anything else, a sign or an overflow included.
std::optional<std::int64_t> byteCount(std::string_view text);

// The body's length when the answer declares one for the bytes that arrive: its Content-Length,
// unless a transfer coding frames the body instead.
std::optional<std::int64_t> declaredLength(const net::HttpHeaders& headers);

}  // namespace fennex

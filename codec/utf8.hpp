#pragma once

#include <string>
#include <string_view>

// UTF-8 checks shared by the JSON writer and reader; base/utf8.hpp says what is well-formed.
namespace fennex::codec {

bool isValidUtf8(std::string_view text) noexcept;

// Every byte that is not part of a well-formed sequence becomes U+FFFD, one per byte:
// "a\xE4\xB8b" becomes "a\uFFFD\uFFFDb".
std::string toValidUtf8(std::string_view text);

}  // namespace fennex::codec

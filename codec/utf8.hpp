#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 checks shared by the JSON writer and reader. "Well-formed" follows Unicode (and Go's
// utf8.DecodeRune): no overlong forms, no surrogates, nothing above U+10FFFF.
namespace fennex::codec {

// Length (1 to 4) of the well-formed sequence that starts at text[pos], or 0 when the byte there
// does not start one (a stray continuation byte, a cut-off or overlong sequence, a surrogate).
std::size_t utf8SequenceLength(std::string_view text, std::size_t pos) noexcept;

bool isValidUtf8(std::string_view text) noexcept;

// Every byte that is not part of a well-formed sequence becomes U+FFFD, one per byte, the way
// Go's decoders repair text: "a\xE4\xB8b" becomes "a\uFFFD\uFFFDb".
std::string toValidUtf8(std::string_view text);

}  // namespace fennex::codec

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one UTF-8 decoder and encoder. Well-formed UTF-8 has no overlong forms, no surrogates
// (U+D800 to U+DFFF) and nothing above U+10FFFF; everything else is broken and reads as U+FFFD.
namespace fennex::base {

// How much broken input one U+FFFD stands for.
enum class Utf8Repair {
  eachByte,      // every byte that is not part of a well-formed sequence
  eachSequence,  // a lead byte (C2 to F4) with the continuation bytes after it, up to the
                 // length it announces, once; any other bad byte alone
};

struct DecodedUtf8 {
  char32_t codePoint;  // U+FFFD when broken
  std::size_t length;  // bytes read: the well-formed sequence, or what the repair rule replaces
  bool wellFormed;
};

// The sequence that starts at text[pos], which must exist.
constexpr DecodedUtf8 decodeUtf8(std::string_view text, std::size_t pos,
                                 Utf8Repair repair) noexcept {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};
  // Below C2: a continuation byte or an overlong two-byte lead; above F4: beyond U+10FFFF.
  if (lead < 0xC2 || lead > 0xF4) return {0xFFFD, 1, false};
  const std::size_t length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = lead & (0x7FU >> length);  // the lead's value bits: 5, 4 or 3
  std::size_t taken = 1;
  while (taken < length && pos + taken < text.size() && (byte(taken) & 0xC0U) == 0x80U) {
    c = c << 6 | (byte(taken) & 0x3FU);
    ++taken;
  }
  // The second byte's range refuses overlong forms (E0, F0), surrogates (ED) and values above
  // U+10FFFF (F4).
  const unsigned char low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
  const unsigned char high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
  if (taken == length && byte(1) >= low && byte(1) <= high) return {c, length, true};
  return {0xFFFD, repair == Utf8Repair::eachByte ? 1 : taken, false};
}

// Unicode's White_Space property.
constexpr bool isWhiteSpace(char32_t c) noexcept {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Appends one code point, which must be a Unicode scalar value, as UTF-8.
inline void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace fennex::base

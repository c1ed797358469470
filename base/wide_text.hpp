#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 and UTF-16 (the Windows interfaces' text) converted by hand, so that every layer can cross
// that boundary without the system's code pages. Invalid input becomes U+FFFD, as the system would
// show it.
namespace fennex::base {

namespace detail {

inline void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

}  // namespace detail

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

inline std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  constexpr char32_t kReplacement = 0xFFFD;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<std::uint8_t>(utf8[i]);
    std::size_t length = 0;
    char32_t c = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
      length = 1, c = lead;
    } else if (lead >= 0xC2 && lead < 0xE0) {
      length = 2, c = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead < 0xF0) {
      length = 3, c = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead < 0xF5) {
      length = 4, c = lead & 0x07, minimum = 0x10000;
    }
    std::size_t taken = length ? 1 : 0;
    while (taken > 0 && taken < length && i + taken < utf8.size() &&
           (static_cast<std::uint8_t>(utf8[i + taken]) & 0xC0) == 0x80) {
      c = (c << 6) | (static_cast<std::uint8_t>(utf8[i + taken]) & 0x3F);
      ++taken;
    }
    if (length == 0 || taken < length || c < minimum || c > 0x10FFFF ||
        (c >= 0xD800 && c < 0xE000)) {
      detail::appendUtf16(out, kReplacement);
      i += taken ? taken : 1;  // a broken sequence counts once
      continue;
    }
    detail::appendUtf16(out, c);
    i += length;
  }
  return out;
}

inline std::string utf8FromUtf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 &&
        utf16[i + 1] < 0xE000) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c < 0xE000) {
      c = 0xFFFD;  // an unpaired surrogate
    }
    appendUtf8(out, c);
  }
  return out;
}

#ifdef _WIN32
// Windows' wchar_t is a UTF-16 unit.
inline std::wstring widen(std::string_view utf8) {
  const std::u16string text = utf16FromUtf8(utf8);
  return std::wstring(text.begin(), text.end());
}

inline std::string narrow(std::wstring_view utf16) {
  return utf8FromUtf16(std::u16string(utf16.begin(), utf16.end()));
}
#endif

}  // namespace fennex::base

#pragma once

#include <string>
#include <string_view>

#include "base/utf8.hpp"

// UTF-8 and UTF-16 (the Windows interfaces' text) converted by hand, so that every layer can cross
// that boundary without the system's code pages. Broken UTF-8 and unpaired surrogates become
// U+FFFD.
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

inline std::u16string utf16FromUtf8(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    // Each broken sequence once: a person reads this text, and one broken character is one U+FFFD.
    const DecodedUtf8 next = decodeUtf8(utf8, i, Utf8Repair::eachSequence);
    detail::appendUtf16(out, next.codePoint);
    i += next.length;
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

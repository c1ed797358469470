#pragma once

#include <string>
#include <string_view>

namespace fennex::test {

// JavaScript's encodeURIComponent for UTF-8 text, as the page encodes the proxy's link: ASCII
// letters, digits and - _ . ! ~ * ' ( ) stay, every other byte becomes %XX in upper-case hex.
inline std::string encodeUriComponent(std::string_view text) {
  constexpr std::string_view kUpperHex = "0123456789ABCDEF";
  constexpr std::string_view kMarks = "-_.!~*'()";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        kMarks.find(c) != std::string_view::npos) {
      out += c;
    } else {
      out += '%';
      out += kUpperHex[byte >> 4];
      out += kUpperHex[byte & 0xFU];
    }
  }
  return out;
}

}  // namespace fennex::test

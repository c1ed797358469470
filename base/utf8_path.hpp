#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Our strings are UTF-8. A std::filesystem::path made from a narrow string is read in the ANSI code
// page on Windows, which garbles Chinese folder names; these convert explicitly, and are plain
// copies on Linux.
namespace fennex {

inline std::filesystem::path pathFromUtf8(std::string_view text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8FromPath(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace fennex

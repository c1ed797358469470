#pragma once

#include <span>
#include <string_view>

namespace fennex::shell {

// One file of the built page, compiled into the executable.
struct PageFile {
  std::string_view path;  // absolute within the page's origin, e.g. "/index.html"
  std::string_view mimeType;
  std::span<const unsigned char> bytes;
};

std::span<const PageFile> pageFiles();

}  // namespace fennex::shell

#pragma once

// The server's diagnostics: one line each on standard error.

#include <cstdio>
#include <string_view>

namespace fennex::net::detail {

inline void logServerLine(std::string_view line) {
  // One fprintf call per line, so lines of concurrent connections do not interleave.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

}  // namespace fennex::net::detail

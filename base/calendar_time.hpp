#pragma once

#include <ctime>

// The C library's thread-safe calendar conversion, which Windows names differently.
namespace fennex {

inline std::tm localCalendarTime(std::time_t time) {
  std::tm out{};
#ifdef _WIN32
  localtime_s(&out, &time);
#else
  localtime_r(&time, &out);
#endif
  return out;
}

}  // namespace fennex

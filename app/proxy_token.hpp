#pragma once

#include <string>

namespace fennex {

// A fresh secret for the loopback proxy: 128 random bits as 32 lower-case hex digits, drawn from
// the system's random source. One per run; the page adds it to every video address.
std::string newProxyToken();

}  // namespace fennex

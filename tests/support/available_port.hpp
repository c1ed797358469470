#pragma once

#include <cstdint>

namespace fennex::test {

// A TCP port that is free at this moment on 127.0.0.1 and, where the machine has IPv6, on [::1]
// as well (a web view tries [::1] first for "localhost"); a port taken on [::1] is passed over for
// another. 0 on failure. Nothing holds the port afterwards.
std::int64_t getAvailablePort();

}  // namespace fennex::test

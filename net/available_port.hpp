#pragma once

#include <cstdint>

namespace fennex::net {

// A TCP port that is free on the loopback interface at this moment: "localhost" is resolved with
// port 0 (its IPv4 loopback address preferred), a listener is opened there and closed again, and
// the port the system assigned is returned. 0 on any failure. Nothing holds the port afterwards.
std::int64_t getAvailablePort();

}  // namespace fennex::net

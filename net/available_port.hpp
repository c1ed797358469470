#pragma once

#include <cstdint>

namespace fennex::net {

// Whether a listener can be opened on the IPv6 loopback address [::1]: false only where the
// machine has no IPv6 (the address family is not supported, or ::1 is not configured).
bool ipv6LoopbackAvailable();

// A TCP port that is free on the loopback interface at this moment: "localhost" is resolved with
// port 0 (its IPv4 loopback address preferred), a listener is opened there and, when that is IPv4
// and the machine has IPv6, on [::1] with the same port as well; a port that is taken on [::1] is
// passed over for another. The listeners are closed again and the port is returned. 0 on any
// failure. Nothing holds the port afterwards.
std::int64_t getAvailablePort();

}  // namespace fennex::net

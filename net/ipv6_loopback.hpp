#pragma once

namespace fennex::net {

// Whether a listener can be opened on the IPv6 loopback address [::1]: false only where the
// machine has no IPv6 (the address family is not supported, or ::1 is not configured).
bool ipv6LoopbackAvailable();

}  // namespace fennex::net

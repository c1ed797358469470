#pragma once

#include <cstdint>
#include <string_view>

#include "net/http_headers.hpp"

// The checks every route of the loopback server makes before it does anything for a caller.
namespace fennex {

// Whether the request's Host is 127.0.0.1:<port>, [::1]:<port> or localhost:<port> (any case):
// loopback literals cannot be rebound, so a foreign web page cannot reach the server through DNS
// rebinding.
bool hostIsOurs(const net::HttpHeaders& headers, std::int64_t port);

// Whether `given` is the run's secret `expected` (never when that is empty). Compares in time that
// depends on the lengths only, so that the answer's timing tells a caller nothing about how much
// of a guess was right.
bool sameSecret(std::string_view given, std::string_view expected);

}  // namespace fennex

#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/http_client.hpp"

namespace fennex {

// The size of the file at a media address, in bytes, asked as the preview asks (a browser's
// User-Agent, the origin as Referer, redirects followed) with one GET for its first byte: a 206's
// total from "Content-Range: bytes 0-0/<total>", or a 200's Content-Length (its body is abandoned,
// never read). -1 when the answer names no total, names "*", is any other status, or the exchange
// fails or passes `timeLimit`.
std::int64_t mediaSizeOf(net::HttpClient& client, const std::string& address,
                         std::chrono::milliseconds timeLimit);

}  // namespace fennex

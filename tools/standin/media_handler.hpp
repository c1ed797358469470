#pragma once

#include <chrono>
#include <string_view>

#include "net/http_server.hpp"

// Serves one in-memory file the way an ordinary media host does: GET and HEAD, its type,
// Accept-Ranges, single byte ranges (206 and 416), the body streamed in pieces.
namespace fennex::standin {

// The type a media host declares for a file name's extension (video/mp4, image/jpeg, image/png),
// application/octet-stream for any other.
std::string_view contentTypeFor(std::string_view fileName);

// pause, when not zero, is waited after each piece of 16 KiB: a slow host, so that a player is
// still fetching while the program around it is closed.
void serveMedia(std::string_view contentType, std::string_view bytes,
                const net::ServerRequest& request, net::ResponseWriter& writer,
                std::chrono::milliseconds pause = {});

}  // namespace fennex::standin

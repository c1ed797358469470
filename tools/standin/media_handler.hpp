#pragma once

#include <string_view>

#include "net/http_server.hpp"

// Serves one in-memory file the way an ordinary media host does: GET and HEAD, its type,
// Accept-Ranges, single byte ranges (206 and 416), the body streamed in pieces.
namespace fennex::standin {

// The type a media host declares for a file name's extension (video/mp4, image/jpeg, image/png),
// application/octet-stream for any other.
std::string_view contentTypeFor(std::string_view fileName);

void serveMedia(std::string_view contentType, std::string_view bytes,
                const net::ServerRequest& request, net::ResponseWriter& writer);

}  // namespace fennex::standin

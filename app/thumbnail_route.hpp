#pragma once

#include <cstdint>
#include <string_view>

#include "app/thumbnails.hpp"
#include "net/http_server.hpp"

namespace fennex {

// The handler of "/thumbnail?url=<address>&token=<the run's secret>" on the loopback server:
// 200 with the thumbnail (image/jpeg or image/png, not to be stored or sniffed); HEAD gets the
// headers only. Its own failures answer one line of plain text: 403 "forbidden" for a Host other
// than the loopback's with `port` or a missing or wrong token, 400 "missing url", 413 for a source
// or picture over the limits, 415 for bytes that are no allowed picture, 502 when the fetch fails
// or the source answers other than 2xx, 504 once the time limit has passed, 500 for the program's
// own failures.
void ThumbnailRoute(Thumbnails& thumbnails, std::int64_t port, std::string_view token,
                    const net::ServerRequest& request, net::ResponseWriter& writer);

}  // namespace fennex

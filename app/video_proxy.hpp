#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "net/http_server.hpp"

// The loopback media proxy: the page's video element asks it for
// /videoProxy?link=<address>, and it fetches the address with that address's own origin as
// Origin and Referer, a desktop browser's User-Agent and the page's Range, then streams the
// target's status, headers and body back as they arrive.
namespace fennex {

struct VideoProxySettings {
  // The proxy's own port. Only requests whose Host is 127.0.0.1:<port> or localhost:<port> are
  // served, so that a foreign web page cannot reach the proxy through DNS rebinding.
  std::int64_t port = 0;
  // One proxied exchange in all, from the request to the last byte of the body, redirects
  // included.
  std::chrono::milliseconds timeLimit{30'000};
};

// The handler of "/videoProxy". Its own failures answer plain text: 403 for a foreign Host, 400
// "missing link", 500 with the parser's text for an address that is not a URL, 502 with the
// client's text when the exchange fails. Reads no state but the settings.
void VideoProxy(const VideoProxySettings& settings, const net::ServerRequest& request,
                net::ResponseWriter& writer);

// Creates the proxy server on 127.0.0.1:<port> with its one route, writes the line
// "video proxy server port: <port>" to standard error and serves on a thread of its own, which
// logs one dated "proxy server error:" line when serving ends for any reason but a shut-down.
// Stop it with shutdown(deadline); letting go of the last owner also stops it and joins its
// threads.
std::shared_ptr<net::HttpServer> startVideoProxyServer(const VideoProxySettings& settings);

}  // namespace fennex

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "net/http_server.hpp"

// The loopback media proxy: the page's video element asks it for
// /videoProxy?link=<address>&token=<the run's secret>, and it fetches the address with that
// address's own origin as Origin and Referer, a desktop browser's User-Agent and the page's Range,
// then streams the target's status, headers and body back as they arrive.
namespace fennex {

struct VideoProxySettings {
  // The port to listen on; 0 lets the system choose. Only requests whose Host is
  // 127.0.0.1:<bound port>, [::1]:<bound port> or localhost:<bound port> are served, so that a
  // foreign web page cannot reach the proxy through DNS rebinding.
  std::int64_t port = 0;
  // One proxied exchange in all, from the request to the last byte of the body, redirects
  // included.
  std::chrono::milliseconds timeLimit{30'000};
  // The run's secret, which only the program's own page knows: any other caller (a web page open
  // in the user's browser that guessed the port) is refused before the target is contacted.
  std::string token{};
};

// The handler of "/videoProxy". Its own failures answer plain text: 403 for a foreign Host, 403
// for a missing or wrong token, 400 "missing link", 500 with the parser's text for an address that
// is not a URL, 502 with the client's text when the exchange fails. Reads no state but the settings
// (`port` the bound one); fetches with `client`.
void VideoProxy(net::HttpClient& client, const VideoProxySettings& settings,
                const net::ServerRequest& request, net::ResponseWriter& writer);

// The running proxy: its listeners on 127.0.0.1 and [::1] share one port and stop together.
class VideoProxyServer {
 public:
  virtual ~VideoProxyServer() = default;
  // The bound port; 0 once serving has ended.
  virtual std::uint16_t port() const = 0;
  // Graceful stop of every listener, as net::HttpServer::shutdown: both stop accepting at once,
  // then exchanges in progress on either get until the deadline. True when all had finished.
  virtual bool shutdown(std::chrono::steady_clock::time_point deadline) = 0;
};

// A further route on the proxy's listeners. Its handler is also handed the bound port, which its
// Host check needs.
struct LoopbackRoute {
  std::string path;
  std::function<void(std::int64_t port, const net::ServerRequest&, net::ResponseWriter&)> handler;
};

// Binds the proxy to 127.0.0.1:<port> and, where the machine has IPv6, to [::1] on the same port
// (a web view tries [::1] first for "localhost"), with its route and `moreRoutes`; writes the line
// "video proxy server port: <bound port>" to standard error and serves on threads of its own,
// which log one dated "proxy server error:" line each when serving ends for any reason but a
// shut-down. Without IPv6 it serves on 127.0.0.1 alone and says so in one line. With port 0, a
// port that another program holds on [::1] is passed over for another, so that the page's
// requests, token and all, only ever reach this proxy. When a bind fails otherwise, writes that
// dated line instead of the port line and returns nullptr. Letting go of the last owner also
// stops it and joins its threads. `client` must outlive the server.
std::shared_ptr<VideoProxyServer> startVideoProxyServer(net::HttpClient& client,
                                                        const VideoProxySettings& settings,
                                                        std::vector<LoopbackRoute> moreRoutes = {});

}  // namespace fennex

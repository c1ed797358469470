/*
 * Runs the loopback server for videos and thumbnails, and answers image and size requests on the
 * caller's own thread. A successful start publishes the port and the server through atomics, so
 * later calls on other threads read them without a lock. The video proxy and the thumbnail route
 * check callers against the same token, while the inline and size calls go straight to the shared
 * HTTP client.
 */
#include "app/media_service.hpp"

#include <utility>
#include <vector>

#include "app/browser_request.hpp"
#include "app/media_size.hpp"
#include "app/thumbnail_route.hpp"
#include "app/video_proxy.hpp"
#include "codec/base64.hpp"

namespace fennex {

namespace {

constexpr std::chrono::seconds kProxyStopLimit{3};

}  // namespace

MediaService::MediaService(net::HttpClient& client, std::chrono::milliseconds timeLimit,
                           std::string proxyToken, ThumbnailSettings thumbnails)
    : client_(client),
      timeLimit_(timeLimit),
      proxyToken_(std::move(proxyToken)),
      probe_(client, timeLimit),
      thumbnails_(client, std::move(thumbnails)) {}

void MediaService::start() {
  std::vector<LoopbackRoute> routes;
  // The handler captures this, so the service has to outlive the server's threads.
  routes.push_back({"/thumbnail", [this](std::int64_t port, const net::ServerRequest& request,
                                         net::ResponseWriter& writer) {
                      ThumbnailRoute(thumbnails_, port, proxyToken_, request, writer);
                    }});
  auto server = startVideoProxyServer(
      client_, {.port = 0, .timeLimit = timeLimit_, .token = proxyToken_}, std::move(routes));
  if (!server) return;
  port_.store(server->port());
  server_.store(std::move(server));
}

void MediaService::stop() {
  // The loaded shared_ptr keeps the server alive through the shutdown; without a successful start
  // it is null and nothing happens.
  if (auto server = server_.load()) {
    (void)server->shutdown(std::chrono::steady_clock::now() + kProxyStopLimit);
  }
}

std::string MediaService::inlineImage(const std::string& link) const {
  net::HttpRequest request;
  request.url = link;
  askAsABrowser(request);
  auto answer = client_.send(request);
  if (!answer) return {};
  auto body = answer->readAll();  // whatever the status: an error page is inlined as well
  if (!body) return {};
  std::string url = "data:image/jpeg;base64,";
  url += codec::base64Encode(*body);
  return url;
}

std::int64_t MediaService::mediaSize(const std::string& link) const {
  return mediaSizeOf(client_, link, timeLimit_);
}

}  // namespace fennex

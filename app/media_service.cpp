#include "app/media_service.hpp"

#include <utility>

#include "app/browser_request.hpp"
#include "app/video_proxy.hpp"
#include "codec/base64.hpp"

namespace fennex {

namespace {

constexpr std::chrono::seconds kProxyStopLimit{3};

}  // namespace

MediaService::MediaService(net::HttpClient& client, std::chrono::milliseconds timeLimit,
                           std::string proxyToken)
    : client_(client),
      timeLimit_(timeLimit),
      proxyToken_(std::move(proxyToken)),
      probe_(client, timeLimit) {}

void MediaService::start() {
  auto server =
      startVideoProxyServer(client_, {.port = 0, .timeLimit = timeLimit_, .token = proxyToken_});
  if (!server) return;
  port_.store(server->port());
  server_.store(std::move(server));
}

void MediaService::stop() {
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

}  // namespace fennex

#include "app/video_proxy.hpp"

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <expected>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/browser_request.hpp"
#include "app/loopback_guard.hpp"
#include "base/ascii.hpp"
#include "base/calendar_time.hpp"
#include "codec/form.hpp"
#include "net/http_client.hpp"
#include "net/ipv6_loopback.hpp"
#include "net/url.hpp"

namespace fennex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

// Answer fields that describe the upstream connection's own framing; the proxy frames its own.
constexpr std::array<std::string_view, 3> kHopByHopFields = {"Transfer-Encoding", "Connection",
                                                             "Keep-Alive"};

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Sends the GET for the target and follows its redirects here rather than in curl, which would
// keep Referer on a hop from https to http. Every hop carries the first address's headers.
std::expected<net::HttpResponse, std::string> fetchTarget(net::HttpClient& client,
                                                          const net::Url& target,
                                                          std::string_view range,
                                                          Clock::time_point deadline,
                                                          std::chrono::milliseconds limit) {
  const std::string origin = net::originOf(target);
  net::HttpRequest request;
  request.url = target.full;
  request.redirects = net::RedirectMode::manual;
  request.headers.set("Origin", origin);
  request.headers.set("Referer", origin + "/");
  request.headers.set("User-Agent", std::string(kBrowserUserAgent));
  request.headers.set("Accept", "*/*");
  if (!range.empty()) request.headers.set("Range", std::string(range));

  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return std::unexpected("Operation timed out after " + std::to_string(limit.count()) +
                             " milliseconds");
    }
    request.timeLimit = left;
    auto answer = client.send(request);
    if (!answer || !isFollowedRedirect(answer->status()) || answer->redirectUrl().empty()) {
      return answer;
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    // Once the chain has left https for http, the https origin is not told to plain http.
    const std::string& next = answer->redirectUrl();
    if (base::startsWithIgnoringCase(request.url, "https:") &&
        base::startsWithIgnoringCase(next, "http:")) {
      request.headers.remove("Referer");
    }
    request.url = next;  // the 3xx answer's body is abandoned with it, never relayed
  }
}

bool isRelayed(const net::HttpHeaderField& field, bool transferCoded) {
  for (std::string_view hop : kHopByHopFields) {
    if (base::equalsIgnoringCase(field.name, hop)) return false;
  }
  // A length beside a transfer coding does not count the bytes curl hands over.
  return !(transferCoded && base::equalsIgnoringCase(field.name, "Content-Length"));
}

// Every relayed field under its own name with all its values, replacing what `to` held.
void copyAnswerHeaders(const net::HttpHeaders& from, net::HttpHeaders& to) {
  const bool transferCoded = from.find("Transfer-Encoding") != nullptr;
  for (const auto& field : from) {
    if (isRelayed(field, transferCoded)) to.remove(field.name);
  }
  for (const auto& field : from) {
    if (isRelayed(field, transferCoded)) to.add(field.name, field.value);
  }
}

// Until the body ends, the time limit cuts it, or a write to the page fails. The client gathers
// what arrives into writes of up to 64 KiB; while a write blocks nothing more is received, so a
// slow page slows the target.
void copyBody(net::HttpResponse& answer, net::ResponseWriter& writer) {
  (void)answer.pipe([&writer](std::string_view bytes) noexcept {
    try {
      return !writer.write(bytes);
    } catch (const std::exception&) {
      return false;
    }
  });
}

void logProxyError(const std::string& error) {
  const std::time_t now = std::time(nullptr);
  const std::tm local = localCalendarTime(now);
  std::array<char, 32> stamp{};
  const std::size_t length = std::strftime(stamp.data(), stamp.size(), "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%.*s proxy server error: %s\n", static_cast<int>(length), stamp.data(),
               error.c_str());
}

// Tries with fresh ports while [::1] has the one the system gave on 127.0.0.1 taken.
constexpr int kPortAttempts = 8;

// The listeners, each a server and the thread serving it, released together.
class RunningProxy final : public VideoProxyServer {
 public:
  explicit RunningProxy(net::Router router) : router_(std::move(router)) {}
  RunningProxy(const RunningProxy&) = delete;
  RunningProxy& operator=(const RunningProxy&) = delete;
  ~RunningProxy() override {
    // Ends every serve(), or makes it return at once if its thread has not reached it yet; each
    // server's own destructor then closes what is still open and joins its connections.
    (void)shutdown(Clock::now());
    for (auto& listener : listeners_) {
      if (listener.serving.joinable()) listener.serving.join();
    }
  }

  // Binds one more listener.
  std::expected<void, std::string> listen(std::string address) {
    return listeners_.emplace_back(std::move(address), router_).server.listen();
  }

  void serve() {
    for (auto& listener : listeners_) {
      listener.serving = std::thread([&server = listener.server] {
        try {
          if (auto served = server.serve(); !served) logProxyError(served.error());
        } catch (const std::exception& fault) {
          logProxyError(fault.what());
        }
      });
    }
  }

  std::uint16_t port() const override { return listeners_.front().server.port(); }

  bool shutdown(Clock::time_point deadline) override {
    // Neither listener takes new connections while the other's exchanges are waited for.
    for (auto& listener : listeners_) (void)listener.server.shutdown(Clock::now());
    bool finished = true;
    for (auto& listener : listeners_) finished = listener.server.shutdown(deadline) && finished;
    return finished;
  }

 private:
  struct Listener {
    Listener(std::string address, net::Router router)
        : server(std::move(address), std::move(router)) {}
    net::HttpServer server;
    std::thread serving;
  };

  const net::Router router_;
  std::list<Listener> listeners_;  // list: a server stays put while its thread serves it
};

}  // namespace

void VideoProxy(net::HttpClient& client, const VideoProxySettings& settings,
                const net::ServerRequest& request, net::ResponseWriter& writer) {
  const auto deadline = Clock::now() + settings.timeLimit;
  if (!hostIsOurs(request.headers, settings.port))
    return net::writePlainText(writer, 403, "forbidden");
  const auto token = codec::firstQueryValue(request.rawQuery, "token");
  if (!token || !sameSecret(*token, settings.token)) {
    return net::writePlainText(writer, 403, "forbidden");
  }
  const auto link = codec::firstQueryValue(request.rawQuery, "link");
  if (!link || link->empty()) return net::writePlainText(writer, 400, "missing link");
  const auto target = net::parseUrl(*link);
  if (!target) return net::writePlainText(writer, 500, target.error());

  const std::string* range = request.headers.find("Range");
  auto answer = fetchTarget(client, *target, range != nullptr ? *range : std::string_view{},
                            deadline, settings.timeLimit);
  if (!answer) return net::writePlainText(writer, 502, answer.error());

  copyAnswerHeaders(answer->headers(), writer.header());
  writer.writeHeader(answer->status());
  // A HEAD from the page gets the headers only; its body would be thrown away.
  if (request.method != "HEAD") copyBody(*answer, writer);
}

std::shared_ptr<VideoProxyServer> startVideoProxyServer(net::HttpClient& client,
                                                        const VideoProxySettings& settings,
                                                        std::vector<LoopbackRoute> moreRoutes) {
  // The handler learns the bound port before the first connection is accepted.
  auto bound = std::make_shared<VideoProxySettings>(settings);
  net::Router router;
  router.handle("/videoProxy",
                [&client, bound](const net::ServerRequest& request, net::ResponseWriter& writer) {
                  VideoProxy(client, *bound, request, writer);
                });
  for (auto& route : moreRoutes) {
    router.handle(std::move(route.path),
                  [bound, handler = std::move(route.handler)](const net::ServerRequest& request,
                                                              net::ResponseWriter& writer) {
                    handler(bound->port, request, writer);
                  });
  }
  const bool withIpv6 = net::ipv6LoopbackAvailable();
  if (!withIpv6) std::fputs("video proxy: no IPv6 loopback, serving on 127.0.0.1 only\n", stderr);
  std::shared_ptr<RunningProxy> running;
  // Proxies passed over keep their port until the end, so that the system cannot hand it out again.
  std::vector<std::shared_ptr<RunningProxy>> passedOver;
  for (int attempt = 1;; ++attempt) {
    running = std::make_shared<RunningProxy>(router);
    // Bound here, not probed and bound later: no other program can take the port in between.
    if (auto listening = running->listen("127.0.0.1:" + std::to_string(settings.port));
        !listening) {
      logProxyError(listening.error());
      return nullptr;
    }
    if (!withIpv6) break;
    const std::string port = std::to_string(running->port());
    const auto onIpv6 = running->listen("[::1]:" + port);
    if (onIpv6) break;
    // Another program on [::1] with our port would get the page's requests, token and all: the
    // web view tries that address first. Never serve on 127.0.0.1 alone then.
    if (settings.port != 0 || attempt == kPortAttempts) {
      logProxyError(onIpv6.error());
      return nullptr;
    }
    passedOver.push_back(std::move(running));
  }
  bound->port = running->port();
  std::fprintf(stderr, "video proxy server port: %lld\n", static_cast<long long>(bound->port));
  running->serve();
  return running;
}

}  // namespace fennex

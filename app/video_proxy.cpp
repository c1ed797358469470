#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/app.hpp"
#include "app/video_proxy.hpp"
#include "codec/base64.hpp"
#include "codec/form.hpp"
#include "net/http_client.hpp"
#include "net/url.hpp"

namespace fennex {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/144.0.0.0 Safari/537.36";
constexpr int kMaxRedirects = 10;
// Matches the client's receive buffer, so that one read usually empties what has arrived.
constexpr std::size_t kCopyBufferBytes = 64 * 1024;

// Answer fields that describe the upstream connection's own framing; the proxy frames its own.
constexpr std::array<std::string_view, 3> kHopByHopFields = {"Transfer-Encoding", "Connection",
                                                             "Keep-Alive"};

char lowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

void answerError(net::ResponseWriter& writer, int status, std::string_view message) {
  const std::string body = std::string(message) + "\n";
  writer.header().set("Content-Type", "text/plain; charset=utf-8");
  writer.header().set("X-Content-Type-Options", "nosniff");
  writer.header().set("Content-Length", std::to_string(body.size()));
  writer.writeHeader(status);
  (void)writer.write(body);
}

bool hostIsOurs(const net::HttpHeaders& headers, std::int64_t port) {
  const std::string* host = headers.find("Host");
  if (host == nullptr) return false;
  std::string suffix = ":";  // appended, not concatenated: GCC 12 -O3 warns falsely otherwise
  suffix += std::to_string(port);
  return equalsIgnoringCase(*host, "127.0.0.1" + suffix) ||
         equalsIgnoringCase(*host, "localhost" + suffix);
}

bool isFollowedRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equalsIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// Sends the GET for the target and follows its redirects here rather than in curl, which would
// keep Referer on a hop from https to http. Every hop carries the first address's headers.
std::expected<net::HttpResponse, std::string> fetchTarget(const net::Url& target,
                                                          std::string_view range,
                                                          Clock::time_point deadline,
                                                          std::chrono::milliseconds limit) {
  const std::string origin = net::originOf(target);
  net::HttpRequest request;
  request.url = target.full;
  request.redirects = net::RedirectMode::manual;
  request.headers.set("Origin", origin);
  request.headers.set("Referer", origin + "/");
  request.headers.set("User-Agent", std::string(kUserAgent));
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
    auto answer = net::HttpClient::shared().send(request);
    if (!answer || !isFollowedRedirect(answer->status()) || answer->redirectUrl().empty()) {
      return answer;
    }
    if (redirects == kMaxRedirects) {
      return std::unexpected("stopped after " + std::to_string(kMaxRedirects) + " redirects");
    }
    // Once the chain has left https for http, the https origin is not told to plain http.
    const std::string& next = answer->redirectUrl();
    if (startsWithIgnoringCase(request.url, "https:") && startsWithIgnoringCase(next, "http:")) {
      request.headers.remove("Referer");
    }
    request.url = next;  // the 3xx answer's body is abandoned with it, never relayed
  }
}

bool isRelayed(const net::HttpHeaderField& field, bool transferCoded) {
  for (std::string_view hop : kHopByHopFields) {
    if (equalsIgnoringCase(field.name, hop)) return false;
  }
  // A length beside a transfer coding does not count the bytes curl hands over.
  return !(transferCoded && equalsIgnoringCase(field.name, "Content-Length"));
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

// Until the body ends, the time limit cuts it, or a write to the page fails. The client pauses
// the transfer while this thread is blocked writing, so a slow page slows the target.
void copyBody(net::HttpResponse& answer, net::ResponseWriter& writer) {
  std::vector<char> buffer(kCopyBufferBytes);
  for (;;) {
    auto count = answer.read(buffer);
    if (!count || *count == 0) return;
    if (writer.write(std::string_view(buffer.data(), *count))) return;
  }
}

void logProxyError(const std::string& error) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::array<char, 32> stamp{};
  const std::size_t length = std::strftime(stamp.data(), stamp.size(), "%Y/%m/%d %H:%M:%S", &local);
  std::fprintf(stderr, "%.*s proxy server error: %s\n", static_cast<int>(length), stamp.data(),
               error.c_str());
}

// The server and the thread serving it, released together.
struct RunningProxy {
  RunningProxy(std::string address, net::Router router)
      : server(std::move(address), std::move(router)) {}
  RunningProxy(const RunningProxy&) = delete;
  RunningProxy& operator=(const RunningProxy&) = delete;
  ~RunningProxy() {
    // Ends serve(), or makes it return at once if the thread has not reached it yet; the
    // server's own destructor then closes what is still open and joins its connections.
    (void)server.shutdown(Clock::now());
    if (serving.joinable()) serving.join();
  }

  net::HttpServer server;
  std::thread serving;
};

}  // namespace

void VideoProxy(const VideoProxySettings& settings, const net::ServerRequest& request,
                net::ResponseWriter& writer) {
  const auto deadline = Clock::now() + settings.timeLimit;
  if (!hostIsOurs(request.headers, settings.port)) return answerError(writer, 403, "forbidden");
  const auto link = codec::firstQueryValue(request.rawQuery, "link");
  if (!link || link->empty()) return answerError(writer, 400, "missing link");
  const auto target = net::parseUrl(*link);
  if (!target) return answerError(writer, 500, target.error());

  const std::string* range = request.headers.find("Range");
  auto answer = fetchTarget(*target, range != nullptr ? *range : std::string_view{}, deadline,
                            settings.timeLimit);
  if (!answer) return answerError(writer, 502, answer.error());

  copyAnswerHeaders(answer->headers(), writer.header());
  writer.writeHeader(answer->status());
  // A HEAD from the page gets the headers only; its body would be thrown away.
  if (request.method != "HEAD") copyBody(*answer, writer);
}

std::shared_ptr<net::HttpServer> startVideoProxyServer(const VideoProxySettings& settings) {
  net::Router router;
  router.handle("/videoProxy",
                [settings](const net::ServerRequest& request, net::ResponseWriter& writer) {
                  VideoProxy(settings, request, writer);
                });
  auto running = std::make_shared<RunningProxy>("127.0.0.1:" + std::to_string(settings.port),
                                                std::move(router));
  std::fprintf(stderr, "video proxy server port: %lld\n", static_cast<long long>(settings.port));
  running->serving = std::thread([&server = running->server] {
    net::ServeResult result = server.serve();
    if (!result.shutDown) logProxyError(result.error);
  });
  return std::shared_ptr<net::HttpServer>(running, &running->server);
}

std::string App::ImageProxy(const std::string& link) {
  net::HttpRequest request;
  request.url = link;
  auto answer = net::HttpClient::shared().send(request);
  if (!answer) return {};
  auto body = answer->readAll();  // whatever the status: an error page is inlined as well
  if (!body) return {};
  std::string url = "data:image/jpeg;base64,";
  url += codec::base64Encode(*body);
  return url;
}

}  // namespace fennex

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/video_proxy.hpp"
#include "codec/form.hpp"
#include "media_fixture.hpp"
#include "net/available_port.hpp"
#include "support/scripted_server.hpp"

namespace fennex {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::ScriptedExchange;
using test::ScriptedServer;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/144.0.0.0 Safari/537.36";

// A plain TCP connection to the proxy, for readers that stop reading or go away.
class RawConnection {
 public:
  explicit RawConnection(std::int64_t port) : descriptor_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = descriptor_ >= 0 &&
                 ::connect(descriptor_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~RawConnection() { close(); }
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(descriptor_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Reads until `count` bytes have come, the peer closes, or `limit` passes.
  std::string read(std::size_t count, std::chrono::milliseconds limit) {
    std::string received;
    const auto deadline = Clock::now() + limit;
    char chunk[4096];
    while (received.size() < count && Clock::now() < deadline) {
      pollfd ready{descriptor_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      const auto got =
          ::recv(descriptor_, chunk, std::min(sizeof chunk, count - received.size()), 0);
      if (got <= 0) break;
      received.append(chunk, static_cast<std::size_t>(got));
    }
    return received;
  }
  void close() {
    if (descriptor_ >= 0) ::close(descriptor_);
    descriptor_ = -1;
  }

 private:
  int descriptor_;
  bool connected_ = false;
};

// Standard error redirected into a file while it lives.
class CapturedStderr {
 public:
  CapturedStderr() {
    std::fflush(stderr);
    saved_ = ::dup(2);
    char name[] = "/tmp/fennex-stderr-XXXXXX";
    const int file = ::mkstemp(name);
    path_ = name;
    ::dup2(file, 2);
    ::close(file);
  }
  ~CapturedStderr() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
    std::remove(path_.c_str());
  }
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string text() const {
    std::fflush(stderr);
    std::ifstream in(path_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // Waits until a line holds `part`; returns it, or an empty text when `limit` passes.
  std::string waitForLine(std::string_view part, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    do {
      std::istringstream lines(text());
      for (std::string line; std::getline(lines, line);) {
        if (line.find(part) != std::string::npos) return line;
      }
      std::this_thread::sleep_for(20ms);
    } while (Clock::now() < deadline);
    return {};
  }

 private:
  int saved_ = -1;
  std::string path_;
};

struct Fetched {
  int status = 0;
  net::HttpHeaders headers;
  std::expected<std::string, std::string> body;

  std::string header(std::string_view name) const {
    const std::string* value = headers.find(name);
    return value != nullptr ? *value : std::string("<absent>");
  }
};

class VideoProxyTest : public testing::MediaTest {
 protected:
  // Runs the start-up hook and waits until the proxy accepts connections.
  void startProxy(std::chrono::milliseconds timeLimit = 30s) {
    media(timeLimit).start();
    port_ = media_->port();
    ASSERT_GT(port_, 0);
    const auto deadline = Clock::now() + 10s;
    while (!RawConnection(port_).connected()) {
      ASSERT_LT(Clock::now(), deadline) << "the proxy never listened";
      std::this_thread::sleep_for(10ms);
    }
  }

  std::string proxyUrl(std::string_view target) const {
    return "http://localhost:" + std::to_string(port_) + std::string(target);
  }
  // The address as the page builds it: the link, then the run's token.
  static std::string linkTo(std::string_view address) {
    return "/videoProxy?link=" + codec::encodeUriComponent(address) + "&token=" + kToken;
  }

  // A GET as the page's video element sends it, answered as the proxy frames it.
  Fetched fetch(std::string_view target, net::HttpHeaders headers = {}) {
    net::HttpRequest request;
    request.url = proxyUrl(target);
    request.headers = std::move(headers);
    request.redirects = net::RedirectMode::manual;
    request.timeLimit = 60s;
    auto answer = page_.send(request);
    if (!answer) return {0, {}, std::unexpected(answer.error())};
    return {answer->status(), answer->headers(), answer->readAll()};
  }

  void expectPlainTextError(const Fetched& got, int status, const std::string& message) {
    EXPECT_EQ(got.status, status);
    EXPECT_EQ(got.body.value_or("<failed>"), message + "\n");
    EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
  }

  std::int64_t port_ = 0;
  net::HttpClient page_{{.noProxy = "127.0.0.1,localhost"}};
};

TEST_F(VideoProxyTest, BeforeStartUpThePortIsZeroAndStartUpAnnouncesTheChosenPort) {
  EXPECT_EQ(media().port(), 0);
  CapturedStderr captured;
  startProxy();
  EXPECT_NE(captured.text().find("video proxy server port: " + std::to_string(port_) + "\n"),
            std::string::npos)
      << captured.text();
}

TEST_F(VideoProxyTest, RequestsWithoutAUsableLinkGetTheProxysOwnPlainTextAnswers) {
  startProxy();
  const std::string token = kToken;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(net::getAvailablePort());
  struct Case {
    std::string target;
    int status;
    std::string message;  // empty: any text, for the client's own failure messages
  };
  const std::vector<Case> cases = {
      {"/videoProxy?token=" + token, 400, "missing link"},
      {"/videoProxy?link=&token=" + token, 400, "missing link"},
      {"/videoProxy?link=http%3A%2F%2F127.0.0.1%2F%zz&token=" + token, 400, "missing link"},
      {"/videoProxy?other=1&link&token=" + token, 400, "missing link"},
      {linkTo("http://a b/v.mp4"), 500,
       R"(parse "http://a b/v.mp4": invalid character " " in host name)"},
      {linkTo(unreachable + "/v.mp4"), 502, ""},
      {linkTo("ftp://127.0.0.1/v.mp4"), 502, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const Fetched got = fetch(c.target);
    if (!c.message.empty()) {
      expectPlainTextError(got, c.status, c.message);
    } else {
      EXPECT_EQ(got.status, c.status);
      EXPECT_GT(got.body.value_or("").size(), 1u);
      EXPECT_TRUE(got.body.value_or("").ends_with("\n"));
      EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8");
    }
  }
  for (const std::string target : {"/videoProxy/", "/", "/videoproxy?link=x", "/other"}) {
    SCOPED_TRACE(target);
    const Fetched got = fetch(target);
    EXPECT_EQ(got.status, 404);
    EXPECT_EQ(got.body.value_or(""), "404 page not found\n");
  }
}

TEST_F(VideoProxyTest, OnlyTheLoopbackHostWithTheProxysPortIsServed) {
  ScriptedServer target([](ScriptedExchange& x) { x.reply(200, {}, "video"); });
  startProxy();
  const std::string port = std::to_string(port_);
  const std::vector<std::pair<std::string, int>> hosts = {
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"127.0.0.1:" + port, 200},
      {"attacker.example:" + port, 403},
      {"localhost.attacker.example:" + port, 403},
      {"localhost:" + std::to_string(port_ + 1), 403},
      {"localhost", 403},
      {"127.0.0.1", 403},
  };
  for (const auto& [host, status] : hosts) {
    SCOPED_TRACE(host);
    net::HttpHeaders headers;
    headers.set("Host", host);
    const Fetched got = fetch(linkTo(target.url("/v.mp4")), headers);
    if (status == 403) {
      expectPlainTextError(got, 403, "forbidden");
    } else {
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.body.value_or(""), "video");
    }
  }
  EXPECT_EQ(target.requestCount(), 3u);  // the refused ones never reached the target
}

TEST_F(VideoProxyTest, OnlyCallersWithTheRunsTokenAreServedAndTheOthersNeverReachTheTarget) {
  ScriptedServer target([](ScriptedExchange& x) { x.reply(200, {}, "video"); });
  startProxy();
  const std::string link = "/videoProxy?link=" + codec::encodeUriComponent(target.url("/v.mp4"));
  const std::string token = kToken;
  std::string upper = token;
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string what;
    std::string target;
    int status;
  };
  const std::vector<Case> cases = {
      {"no token", link, 403},
      {"empty token", link + "&token=", 403},
      {"wrong token", link + "&token=" + std::string(32, '0'), 403},
      {"a prefix of the token", link + "&token=" + token.substr(0, 31), 403},
      {"the token and more", link + "&token=" + token + "0", 403},
      {"the token in upper case", link + "&token=" + upper, 403},
      {"a wrong token before the link is checked", "/videoProxy?token=bad", 403},
      {"the run's token", link + "&token=" + token, 200},
      {"the token before the link", "/videoProxy?token=" + token + "&" + link.substr(12), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Fetched got = fetch(c.target);
    if (c.status == 403) {
      expectPlainTextError(got, 403, "forbidden");
    } else {
      EXPECT_EQ(got.status, 200);
      EXPECT_EQ(got.body.value_or(""), "video");
    }
  }
  EXPECT_EQ(target.requestCount(), 2u);  // only the callers with the token reached it
}

TEST_F(VideoProxyTest, StartUpBindsThePortItReportsBeforeItReturns) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    MediaService media(client_, 30s, kToken);
    media.start();
    const std::int64_t port = media.port();
    ASSERT_GT(port, 0);
    // Listening already, with no wait: nothing is left between choosing the port and binding it.
    EXPECT_TRUE(RawConnection(port).connected());
    media.stop();
  }
}

TEST_F(VideoProxyTest, TheTargetGetsTheAddressIntactWithExactlyTheProxysHeaders) {
  ScriptedServer target([](ScriptedExchange& x) { x.reply(200, {}, "video"); });
  startProxy();
  const std::string address = target.url("/v.mp4?sig=a%2Bb+c&x=1&y=%26&z=%E4%B8%AD");
  // The first link counts; the page's cookies, conditions and encodings stay behind.
  net::HttpHeaders pageHeaders;
  pageHeaders.set("Cookie", "session=1");
  pageHeaders.set("If-Range", "\"etag\"");
  pageHeaders.set("Accept-Encoding", "gzip, deflate");
  pageHeaders.set("Range", "");
  const Fetched got =
      fetch(linkTo(address) + "&link=" + codec::encodeUriComponent(target.url("/b")), pageHeaders);
  EXPECT_EQ(got.status, 200);
  ASSERT_EQ(target.requestCount(), 1u);
  const auto request = target.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v.mp4?sig=a%2Bb+c&x=1&y=%26&z=%E4%B8%AD");
  const test::ScriptedHeaders expected = {
      {"Host", "127.0.0.1:" + std::to_string(target.port())},
      {"Origin", target.origin()},
      {"Referer", target.origin() + "/"},
      {"User-Agent", kUserAgent},
      {"Accept", "*/*"},
  };
  EXPECT_EQ(request.headers, expected);
}

TEST_F(VideoProxyTest, OriginNamesTheSchemeInLowerCaseAndTheHostAsWritten) {
  ScriptedServer target([](ScriptedExchange& x) { x.reply(200, {}, "video"); });
  startProxy();
  const std::string port = std::to_string(target.port());
  ASSERT_EQ(fetch(linkTo("HTTP://LocalHost:" + port + "/v.mp4")).status, 200);
  ASSERT_EQ(target.requestCount(), 1u);
  const auto request = target.requests()[0];
  ASSERT_NE(request.header("Origin"), nullptr);
  EXPECT_EQ(*request.header("Origin"), "http://LocalHost:" + port);
  EXPECT_EQ(*request.header("Referer"), "http://LocalHost:" + port + "/");
}

TEST_F(VideoProxyTest, ARangeGoesThroughAndThe206ComesBackUnchanged) {
  std::string blob(100'000, '\0');
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7 % 251);
  ScriptedServer target([&](ScriptedExchange& x) { x.serveRange(blob, "video/mp4"); });
  startProxy();
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"bytes=0-", 206, "bytes 0-99999/100000", blob},
      {"bytes=1000-1999", 206, "bytes 1000-1999/100000", blob.substr(1000, 1000)},
      {"bytes=-10", 206, "bytes 99990-99999/100000", blob.substr(99990)},
      {"bytes=200000-200010", 416, "bytes */100000", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.range);
    net::HttpHeaders headers;
    headers.set("Range", c.range);
    const Fetched got = fetch(linkTo(target.url("/v.mp4")), headers);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(got.header("Content-Range"), c.contentRange);
    EXPECT_EQ(got.header("Content-Length"), std::to_string(c.body.size()));
    EXPECT_EQ(got.header("Content-Type"), "video/mp4");
    EXPECT_EQ(got.header("Accept-Ranges"), "bytes");
    EXPECT_EQ(got.header("Transfer-Encoding"), "<absent>");
    EXPECT_TRUE(got.body == c.body);
    const auto sent = target.requests().back();
    ASSERT_NE(sent.header("Range"), nullptr);
    EXPECT_EQ(*sent.header("Range"), c.range);
  }

  // A HEAD from the page: the target's head for a GET, and no body.
  net::HttpRequest head;
  head.method = "HEAD";
  head.url = proxyUrl(linkTo(target.url("/v.mp4")));
  head.headers.set("Range", "bytes=10-19");
  auto answer = page_.send(head);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status(), 206);
  EXPECT_EQ(answer->headers().values("Content-Length"), (std::vector<std::string>{"10"}));
  EXPECT_EQ(answer->readAll().value_or("<failed>"), "");
  EXPECT_EQ(target.requests().back().method, "GET");
}

TEST_F(VideoProxyTest, AnyStatusHeadersAndBodyArePassedOnAndTheFramingIsTheProxysOwn) {
  ScriptedServer target([](ScriptedExchange& x) {
    if (x.request().path == "/denied") {
      return (void)x.reply(403, {{"Content-Type", "application/xml"}},
                           "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>");
    }
    if (x.request().path == "/gone") return (void)x.reply(404, {}, "no such video");
    // Repeated fields, connection fields of the target's own, and a chunked body.
    x.sendHead(200, {{"Content-Type", "video/webm"},
                     {"X-Part", "one"},
                     {"Set-Cookie", "a=1"},
                     {"X-Part", "two"},
                     {"Set-Cookie", "b=2"},
                     {"Date", "Mon, 01 Jan 2024 00:00:00 GMT"},
                     {"Connection", "keep-alive"},
                     {"Keep-Alive", "timeout=5"},
                     {"Transfer-Encoding", "chunked"}});
    x.sendChunk("first piece ");
    x.sendChunk("second piece");
    x.endChunks();
  });
  startProxy();

  const Fetched denied = fetch(linkTo(target.url("/denied")));
  EXPECT_EQ(denied.status, 403);
  EXPECT_EQ(denied.header("Content-Type"), "application/xml");
  EXPECT_EQ(denied.body.value_or(""),
            "<?xml version=\"1.0\"?><Error><Code>AccessDenied</Code></Error>");
  EXPECT_EQ(denied.header("X-Content-Type-Options"), "<absent>");

  const Fetched gone = fetch(linkTo(target.url("/gone")));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body.value_or(""), "no such video");

  const Fetched chunked = fetch(linkTo(target.url("/chunked")));
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body.value_or(""), "first piece second piece");
  EXPECT_EQ(chunked.headers.values("X-Part"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(chunked.headers.values("Set-Cookie"), (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(chunked.headers.values("Date"),
            (std::vector<std::string>{"Mon, 01 Jan 2024 00:00:00 GMT"}));
  EXPECT_EQ(chunked.header("Keep-Alive"), "<absent>");
  EXPECT_EQ(chunked.header("Connection"), "<absent>");
  EXPECT_EQ(chunked.headers.values("Transfer-Encoding"), (std::vector<std::string>{"chunked"}));
  EXPECT_EQ(chunked.header("Content-Length"), "<absent>");
}

TEST_F(VideoProxyTest, RedirectsAreFollowedWithTheFirstAddressesOriginAndReferer) {
  ScriptedServer final([](ScriptedExchange& x) { x.reply(200, {}, "the video"); });
  ScriptedServer first([&](ScriptedExchange& x) {
    if (x.request().path == "/start") {
      return (void)x.reply(302, {{"Location", "/next"}}, "a body of the redirect");
    }
    x.redirect(307, final.url("/video.mp4"));
  });
  startProxy();
  net::HttpHeaders headers;
  headers.set("Range", "bytes=0-");
  const Fetched got = fetch(linkTo(first.url("/start")), headers);
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.value_or(""), "the video");

  auto hops = first.requests();
  const auto last = final.requests();
  ASSERT_EQ(hops.size(), 2u);
  ASSERT_EQ(last.size(), 1u);
  hops.push_back(last[0]);
  for (const auto& hop : hops) {
    SCOPED_TRACE(hop.path);
    EXPECT_EQ(*hop.header("Origin"), first.origin());
    EXPECT_EQ(*hop.header("Referer"), first.origin() + "/");
    EXPECT_EQ(*hop.header("Range"), "bytes=0-");
    EXPECT_EQ(*hop.header("User-Agent"), kUserAgent);
  }
}

TEST_F(VideoProxyTest, RefererIsDroppedWhenARedirectLeadsFromHttpsToHttp) {
  ScriptedServer plain([](ScriptedExchange& x) { x.reply(200, {}, "plain video"); });
  ScriptedServer secure(
      [&](ScriptedExchange& x) {
        if (x.request().path == "/secure") return (void)x.redirect(302, "/to-plain");
        x.redirect(302, plain.url("/v.mp4"));
      },
      {.tls = true});
  startProxy();
  const Fetched got = fetch(linkTo(secure.url("/secure")));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body.value_or(""), "plain video");
  const auto secureHops = secure.requests();
  ASSERT_EQ(secureHops.size(), 2u);
  for (const auto& hop : secureHops) {
    ASSERT_NE(hop.header("Referer"), nullptr);  // https to https keeps it
    EXPECT_EQ(*hop.header("Referer"), secure.origin() + "/");
  }
  ASSERT_EQ(plain.requestCount(), 1u);
  const auto downgraded = plain.requests()[0];
  EXPECT_EQ(downgraded.header("Referer"), nullptr);
  ASSERT_NE(downgraded.header("Origin"), nullptr);
  EXPECT_EQ(*downgraded.header("Origin"), secure.origin());
}

TEST_F(VideoProxyTest, TenRedirectsAreFollowedAndAnEleventhIsAFailure) {
  ScriptedServer target([](ScriptedExchange& x) {
    const int hop = std::stoi(x.request().path.substr(1));
    const int limit = x.request().query == "endless" ? 1000 : 10;
    if (hop < limit)
      return (void)x.redirect(302, "/" + std::to_string(hop + 1) + "?" + x.request().query);
    x.reply(200, {}, "arrived");
  });
  startProxy();
  const Fetched ten = fetch(linkTo(target.url("/0?ten")));
  EXPECT_EQ(ten.status, 200);
  EXPECT_EQ(ten.body.value_or(""), "arrived");
  EXPECT_EQ(target.requestCount(), 11u);

  const Fetched endless = fetch(linkTo(target.url("/0?endless")));
  expectPlainTextError(endless, 502, "stopped after 10 redirects");
  EXPECT_EQ(target.requestCount(), 22u);
}

TEST_F(VideoProxyTest, TheTimeLimitCoversTheWholeExchangeBodyIncluded) {
  ScriptedServer target([](ScriptedExchange& x) {
    if (x.request().path == "/late") {
      if (x.wait(3s)) x.reply(200, {}, "too late");
      return;
    }
    if (x.request().path == "/flowing-with-length") {
      x.sendHead(200, {{"Content-Length", "100000000"}});
      while (x.sendBody(std::string(100, 'v')) && x.wait(50ms)) {
      }
      return;
    }
    x.sendHead(200, {{"Transfer-Encoding", "chunked"}});
    while (x.sendChunk(std::string(100, 'v')) && x.wait(50ms)) {
    }
  });
  startProxy(1500ms);

  struct Case {
    std::string path;
    bool bodyCompletes;  // the page reads a well-framed body that simply ends
  };
  for (const Case& c : {Case{"/flowing-with-length", false}, Case{"/flowing-chunked", true}}) {
    SCOPED_TRACE(c.path);
    const auto started = Clock::now();
    const Fetched got = fetch(linkTo(target.url(c.path)));
    const auto took = Clock::now() - started;
    EXPECT_EQ(got.status, 200);
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 6s);
    EXPECT_EQ(got.body.has_value(), c.bodyCompletes);
    if (got.body) {
      EXPECT_GE(got.body->size(), 500u);  // bytes did flow until the cut
    }
  }

  const auto started = Clock::now();
  const Fetched late = fetch(linkTo(target.url("/late")));
  EXPECT_EQ(late.status, 502);
  EXPECT_LT(Clock::now() - started, 2900ms);
}

TEST_F(VideoProxyTest, ASlowReaderHoldsTheTargetBackAndADroppedOneReleasesIt) {
  const std::string piece(64 * 1024, 'v');
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> released{false};
  ScriptedServer target([&](ScriptedExchange& x) {
    x.sendHead(200, {{"Content-Type", "video/mp4"}, {"Content-Length", "10000000000"}});
    while (x.sendBody(piece)) sent += piece.size();
    released = true;  // a write failed: the proxy let go of the target
  });
  startProxy();

  RawConnection reader(port_);
  ASSERT_TRUE(reader.connected());
  ASSERT_TRUE(reader.send("GET " + linkTo(target.url("/big.mp4")) +
                          " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n"));
  const std::string start = reader.read(1000, 10s);
  ASSERT_TRUE(start.starts_with("HTTP/1.1 200")) << start;

  // Not reading: once the buffers on the way are full, the target can send no more.
  std::uint64_t before = 0;
  std::uint64_t after = sent.load();
  const auto deadline = Clock::now() + 20s;
  do {
    before = after;
    std::this_thread::sleep_for(500ms);
    after = sent.load();
  } while (after != before && Clock::now() < deadline);
  EXPECT_EQ(after, before) << "the target was never held back";
  EXPECT_LT(after, 64u << 20) << "far more was taken from the target than was passed on";

  reader.close();
  const auto releaseBy = Clock::now() + 10s;
  while (!released && Clock::now() < releaseBy) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(released.load());
  EXPECT_TRUE(target.waitForOpenConnections(0, 10s));
}

TEST_F(VideoProxyTest, StoppingWaitsForOpenStreamsUntilTheThreeSecondDeadline) {
  ScriptedServer target([](ScriptedExchange& x) {
    const bool endless = x.request().path == "/endless";
    x.sendHead(200, {{"Transfer-Encoding", "chunked"}});
    for (int i = 0; endless || i < 10; ++i) {
      if (!x.sendChunk("frame ") || !x.wait(50ms)) return;
    }
    x.endChunks();
  });

  struct Case {
    std::string path;
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
  };
  for (const Case& c : {Case{"/short", 300ms, 2500ms}, Case{"/endless", 2900ms, 4500ms}}) {
    SCOPED_TRACE(c.path);
    startProxy();
    std::atomic<bool> streaming{false};
    Fetched got;
    std::thread page([&] {
      net::HttpRequest request;
      request.url = proxyUrl(linkTo(target.url(c.path)));
      auto answer = page_.send(request);
      if (!answer) return;
      streaming = true;
      got = {answer->status(), answer->headers(), answer->readAll()};
    });
    while (!streaming) std::this_thread::sleep_for(5ms);
    const auto started = Clock::now();
    media_->stop();
    const auto took = Clock::now() - started;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_FALSE(RawConnection(port_).connected()) << "still accepting after the stop";
    media_.reset();  // ends the endless stream
    page.join();
    if (c.path == "/short") {
      std::string frames;
      for (int i = 0; i < 10; ++i) frames += "frame ";
      EXPECT_EQ(got.body.value_or(""), frames);  // the stream in progress was let finish
    }
  }
}

TEST_F(VideoProxyTest, AServerThatCannotServeLogsOneDatedLine) {
  ScriptedServer holder([](ScriptedExchange& x) { x.reply(200); });  // holds its port
  CapturedStderr captured;
  auto server = startVideoProxyServer(client_, {.port = holder.port(), .timeLimit = 30s});
  EXPECT_EQ(server, nullptr);
  const std::string line = captured.waitForLine("proxy server error:", 10s);
  EXPECT_EQ(captured.text().find("video proxy server port"), std::string::npos) << captured.text();
  // "YYYY/MM/DD HH:MM:SS" in local time, then the listener's error.
  char today[16];
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%Y/%m/%d ", &local);
  EXPECT_TRUE(line.starts_with(today)) << line;
  const std::string clock = line.substr(std::min<std::size_t>(11, line.size()), 8);
  EXPECT_TRUE(clock.size() == 8 && clock[2] == ':' && clock[5] == ':' &&
              std::ranges::all_of(clock, [](char c) { return c == ':' || std::isdigit(c); }))
      << line;
  EXPECT_EQ(line.substr(std::min<std::size_t>(19, line.size())),
            " proxy server error: listen tcp 127.0.0.1:" + std::to_string(holder.port()) +
                ": bind: Address already in use")
      << captured.text();
  server.reset();
  // A server that is shut down ends silently.
  auto stopped =
      startVideoProxyServer(client_, {.port = net::getAvailablePort(), .timeLimit = 30s});
  stopped->shutdown(Clock::now() + 1s);
  stopped.reset();
  EXPECT_EQ(captured.text().find("proxy server error", line.size()), std::string::npos)
      << captured.text();
}

}  // namespace
}  // namespace fennex

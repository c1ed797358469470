/*
 * Tests the video proxy over real loopback sockets: a page client or a raw socket sends requests
 * to the started service, while a scripted server plays the target and records what reached it.
 * Many tests check both ends, the answer the page gets and the requests the target saw, so a
 * refusal is also proved by the target's request count. Others measure time: the limit on an
 * exchange, a reader that stops reading, and a stop with streams open. Tests that check the log
 * use CapturedStderr, which must exist before the server starts.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

#include "base/calendar_time.hpp"
#include "net/ipv6_loopback.hpp"
#include "support/available_port.hpp"
#include "support/header_values.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"
#include "video_proxy_fixture.hpp"

namespace fennex::video_proxy_test {
namespace {

using test::ScriptedExchange;
using test::ScriptedServer;
constexpr auto kIpv6 = test::LoopbackSocket::Address::ipv6;

// Standard error (descriptor 2) redirected into a file while it lives.
class CapturedStderr {
 public:
  // Text buffered so far is flushed first, so that it goes to the old standard error and not into
  // the file.
  CapturedStderr() {
    std::fflush(stderr);
#ifdef _WIN32
    // Binary, so that the lines read back as the program wrote them, without carriage returns.
    const int file =
        ::_wopen(path_.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
    saved_ = ::_dup(2);
    ::_dup2(file, 2);
    ::_close(file);
#else
    // 0600 keeps the file to its owner. dup2 gives descriptor 2 its own reference to the open
    // file, so this descriptor can be closed at once.
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Kept so that the destructor can point descriptor 2 back to where it was.
    saved_ = ::dup(2);
    ::dup2(file, 2);
    ::close(file);
#endif
  }
  ~CapturedStderr() {
    // Flushed while descriptor 2 is still the file; later, the captured text would land in the
    // real standard error.
    std::fflush(stderr);
#ifdef _WIN32
    ::_dup2(saved_, 2);
    ::_close(saved_);
#else
    ::dup2(saved_, 2);
    ::close(saved_);
#endif
  }
  // A copy would hold the same saved descriptor, and both destructors would restore and close it.
  CapturedStderr(const CapturedStderr&) = delete;
  CapturedStderr& operator=(const CapturedStderr&) = delete;

  std::string text() const {
    std::fflush(stderr);
    return test::contentsOf(path_);
  }
  // Waits until a line holds `part`; returns it, or an empty text when `limit` passes.
  std::string waitForLine(std::string_view part, std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    // Looks at least once, even when the limit has already passed, and takes the first matching
    // line from the start of the file.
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
  // Declared before path_, whose initialiser uses it. Members are destroyed after the destructor's
  // body, so the folder goes only once descriptor 2 has let go of the file.
  test::TempFolder folder_{"fennex-stderr"};
  std::filesystem::path path_ = folder_.path() / "stderr";
  int saved_ = -1;
};

TEST_F(VideoProxyTest, BeforeStartUpThePortIsZeroAndStartUpAnnouncesTheChosenPort) {
  EXPECT_EQ(media().port(), 0);
  // Set up before startProxy(), which is when the port line is written.
  CapturedStderr captured;
  startProxy();
  EXPECT_NE(captured.text().find("video proxy server port: " + std::to_string(port_) + "\n"),
            std::string::npos)
      << captured.text();
}

TEST_F(VideoProxyTest, RequestsWithoutAUsableLinkGetTheProxysOwnPlainTextAnswers) {
  startProxy();
  const std::string token = kToken;
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::getAvailablePort());
  struct Case {
    std::string target;
    int status;
    std::string message;  // empty: any text, for the client's own failure messages
  };
  // A link counts as missing when it is absent, empty, has no value, or holds a broken escape such
  // as %zz. With a link that decodes, the failures differ: a host with a space in it is a 500,
  // while an unreachable port or the ftp scheme is a 502.
  const std::vector<Case> cases = {
      {"/videoProxy?token=" + token, 400, "missing link"},
      {"/videoProxy?link=&token=" + token, 400, "missing link"},
      {"/videoProxy?link=http%3A%2F%2F127.0.0.1%2F%zz&token=" + token, 400, "missing link"},
      {"/videoProxy?other=1&link&token=" + token, 400, "missing link"},
      {linkTo("http://a b/v.mp4"), 500, "invalid address: Bad hostname"},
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
  // None of these carries a token, yet the answer is 404 and not 403: the path is matched first,
  // exactly and with regard to case.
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
  // The connection goes to localhost in every row; only the Host header changes. Its name is
  // matched in any case, and the port must be present and right: port_ + 1 and no port are both
  // refused.
  const std::vector<std::pair<std::string, int>> hosts = {
      {"localhost:" + port, 200},
      {"LocalHost:" + port, 200},
      {"127.0.0.1:" + port, 200},
      {"[::1]:" + port, 200},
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
  EXPECT_EQ(target.requestCount(), 4u);  // the refused ones never reached the target
}

TEST_F(VideoProxyTest, OnlyCallersWithTheRunsTokenAreServedAndTheOthersNeverReachTheTarget) {
  ScriptedServer target([](ScriptedExchange& x) { x.reply(200, {}, "video"); });
  startProxy();
  const std::string link = "/videoProxy?link=" + test::encodeUriComponent(target.url("/v.mp4"));
  const std::string token = kToken;
  std::string upper = token;
  std::ranges::transform(upper, upper.begin(),
                         [](char c) { return static_cast<char>(std::toupper(c)); });
  struct Case {
    std::string what;
    std::string target;
    int status;
  };
  // The token has to match whole and in the same case, before or after the link. The row with a
  // bad token and no link shows the order of checks: it gets 403, where a missing link alone would
  // be 400. link.substr(12) drops /videoProxy?, which is 12 characters long.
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

// The web view tries [::1] first for localhost and falls back to 127.0.0.1: both must be this
// proxy, with the same checks.
TEST_F(VideoProxyTest, BothLoopbackAddressesServeThePageAndRefuseTheSameCallers) {
  if (!net::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ScriptedServer target([](ScriptedExchange& x) { x.reply(200, {}, "video"); });
  startProxy();
  const std::string port = std::to_string(port_);
  const std::string video = target.url("/v.mp4");
  struct Case {
    std::string what;
    std::string target;
    std::string host;
    int status;
  };
  const std::vector<Case> cases = {
      {"the page's request", linkTo(video), "localhost:" + port, 200},
      {"a foreign Host", linkTo(video), "attacker.example:" + port, 403},
      {"no token", "/videoProxy?link=" + test::encodeUriComponent(video), "localhost:" + port, 403},
  };
  // The address picks the listener and the Host header is set apart from it, so each listener is
  // tried with the same three callers.
  for (const std::string address : {"127.0.0.1", "[::1]"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(address + ", " + c.what);
      net::HttpHeaders headers;
      headers.set("Host", c.host);
      const Fetched got = fetch(c.target, headers, address);
      if (c.status == 403) {
        expectPlainTextError(got, 403, "forbidden");
      } else {
        EXPECT_EQ(got.status, 200);
        EXPECT_EQ(got.body.value_or(""), "video");
      }
    }
  }
  EXPECT_EQ(target.requestCount(), 2u);  // once through each address
}

TEST_F(VideoProxyTest, StartUpBindsThePortItReportsBeforeItReturns) {
  for (int run = 0; run < 10; ++run) {
    SCOPED_TRACE(run);
    // A service of the test's own, because startProxy() waits until a connection succeeds and
    // would hide a port that is bound late.
    MediaService media(client_, 30s, kToken);
    media.start();
    const std::int64_t port = media.port();
    ASSERT_GT(port, 0);
    // Listening already, with no wait: nothing is left between choosing the port and binding it.
    EXPECT_TRUE(test::LoopbackSocket(static_cast<std::uint16_t>(port)).connected());
    if (net::ipv6LoopbackAvailable()) {
      EXPECT_TRUE(test::LoopbackSocket(static_cast<std::uint16_t>(port), kIpv6).connected());
    }
    media.stop();
  }
}

// With many ports held on [::1] by others, some of those the system offers on 127.0.0.1 are bound
// to be taken there; the page's requests, token and all, would go to their holder.
TEST_F(VideoProxyTest, StartUpPassesOverPortsThatAreTakenOnIpv6Loopback) {
  if (!net::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const test::Ipv6PortsHeld others(1000);
  // About one offer in fifteen collides: a hundred make a miss of the fault unlikely.
  for (int run = 0; run < 100; ++run) {
    // If one offer in fifteen collides, a hundred runs all miss with a chance of (14/15)^100,
    // about 0.001.
    MediaService media(client_, 30s, kToken);
    media.start();
    ASSERT_GT(media.port(), 0) << "run " << run;
    ASSERT_FALSE(others.contains(media.port())) << media.port() << " is taken on [::1]";
    media.stop();
  }
}

TEST_F(VideoProxyTest, TheTargetGetsTheAddressIntactWithExactlyTheProxysHeaders) {
  ScriptedServer target([](ScriptedExchange& x) { x.reply(200, {}, "video"); });
  startProxy();
  // Holds what decoding and encoding again could change: %2B beside a plain +, %26 inside a value,
  // and UTF-8 escapes. The proxy may undo only the page's own layer of encoding, so the target
  // must see these as written.
  const std::string address = target.url("/v.mp4?sig=a%2Bb+c&x=1&y=%26&z=%E4%B8%AD");
  // The first link counts; the page's cookies, conditions and encodings stay behind.
  net::HttpHeaders pageHeaders;
  pageHeaders.set("Cookie", "session=1");
  pageHeaders.set("If-Range", "\"etag\"");
  pageHeaders.set("Accept-Encoding", "gzip, deflate");
  // An empty Range counts as none: the headers expected at the target have no Range field.
  pageHeaders.set("Range", "");
  const Fetched got =
      fetch(linkTo(address) + "&link=" + test::encodeUriComponent(target.url("/b")), pageHeaders);
  EXPECT_EQ(got.status, 200);
  ASSERT_EQ(target.requestCount(), 1u);
  const auto request = target.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/v.mp4?sig=a%2Bb+c&x=1&y=%26&z=%E4%B8%AD");
  // Compared as a whole, so one header too many fails as well as one missing. No Accept-Encoding
  // reaches the target even though the page sent one.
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
  // The pattern repeats every 251 bytes, so a range cut at the wrong place by less than that
  // differs from the expected slice; byte 0 holds 0 and byte 1000 holds 7000 % 251 = 223.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7 % 251);
  ScriptedServer target([&](ScriptedExchange& x) { x.serveRange(blob, "video/mp4"); });
  startProxy();
  struct Case {
    std::string range;
    int status;
    std::string contentRange;
    std::string body;
  };
  // Both ends of a range are included: 1000-1999 is 1000 bytes, and -10 means the last ten, 99990
  // to 99999. A start past the end of the 100000 bytes gives 416 with an empty body.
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
    // Compared inside EXPECT_TRUE, so that a mismatch does not print 100,000 bytes.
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
  // Exactly one length, 10 for bytes 10 to 19, taken over from the target's answer to the GET.
  EXPECT_EQ(test::headerValues(answer->headers(), "Content-Length"),
            (std::vector<std::string>{"10"}));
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
  // The proxy's own errors carry nosniff, so its absence marks this 403 as the target's.
  EXPECT_EQ(denied.header("X-Content-Type-Options"), "<absent>");

  const Fetched gone = fetch(linkTo(target.url("/gone")));
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body.value_or(""), "no such video");

  const Fetched chunked = fetch(linkTo(target.url("/chunked")));
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.body.value_or(""), "first piece second piece");
  // Both values of the repeated field are kept, in the order sent.
  EXPECT_EQ(test::headerValues(chunked.headers, "X-Part"),
            (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(test::headerValues(chunked.headers, "Set-Cookie"),
            (std::vector<std::string>{"a=1", "b=2"}));
  // The target's Date alone; a second one from the proxy would show up here.
  EXPECT_EQ(test::headerValues(chunked.headers, "Date"),
            (std::vector<std::string>{"Mon, 01 Jan 2024 00:00:00 GMT"}));
  EXPECT_EQ(chunked.header("Keep-Alive"), "<absent>");
  EXPECT_EQ(chunked.header("Connection"), "<absent>");
  // One value, so the target's field was not copied beside the proxy's own. Fields that hold for
  // one connection, such as Keep-Alive, end at the proxy.
  EXPECT_EQ(test::headerValues(chunked.headers, "Transfer-Encoding"),
            (std::vector<std::string>{"chunked"}));
  EXPECT_EQ(chunked.header("Content-Length"), "<absent>");
}

TEST_F(VideoProxyTest, RedirectsAreFollowedWithTheFirstAddressesOriginAndReferer) {
  ScriptedServer final([](ScriptedExchange& x) { x.reply(200, {}, "the video"); });
  ScriptedServer first([&](ScriptedExchange& x) {
    if (x.request().path == "/start") {
      // The path is /start, then /next on the same server, then another server on another port,
      // which makes the last hop cross to a different origin.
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
  // All three requests are checked, the one to the second server included: Origin and Referer
  // still name the first address, and the page's Range goes along each time.
  for (const auto& hop : hops) {
    SCOPED_TRACE(hop.path);
    EXPECT_EQ(*hop.header("Origin"), first.origin());
    EXPECT_EQ(*hop.header("Referer"), first.origin() + "/");
    EXPECT_EQ(*hop.header("Range"), "bytes=0-");
    EXPECT_EQ(*hop.header("User-Agent"), kUserAgent);
  }
}

TEST_F(VideoProxyTest, TenRedirectsAreFollowedAndAnEleventhIsAFailure) {
  ScriptedServer target([](ScriptedExchange& x) {
    const int hop = std::stoi(x.request().path.substr(1));
    // With ten, hops 0 to 9 redirect and /10 answers: 10 redirects and 11 requests. With endless,
    // /10 redirects as well, and this eleventh redirect ends in the 502.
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
  // Another 11 requests on top of the first 11: the eleventh redirect was received but its address
  // was not asked for.
  EXPECT_EQ(target.requestCount(), 22u);
}

TEST_F(VideoProxyTest, TheTimeLimitCoversTheWholeExchangeBodyIncluded) {
  ScriptedServer target([](ScriptedExchange& x) {
    if (x.request().path == "/late") {
      if (x.wait(3s)) x.reply(200, {}, "too late");
      return;
    }
    if (x.request().path == "/flowing-with-length") {
      // Far more than can flow: 100 bytes every 50 ms is about 3000 bytes in the 1.5 s limit.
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
    // A little under the 1500 ms limit, to leave room for timer differences.
    EXPECT_GE(took, 1400ms);
    EXPECT_LT(took, 6s);
    // Once the head is out the status cannot change, so the cut shows only in the framing. A body
    // short of its Content-Length is an error to the page; the chunked one is closed properly and
    // reads as complete.
    EXPECT_EQ(got.body.has_value(), c.bodyCompletes);
    if (got.body) {
      EXPECT_GE(got.body->size(), 500u);  // bytes did flow until the cut
    }
  }

  const auto started = Clock::now();
  const Fetched late = fetch(linkTo(target.url("/late")));
  EXPECT_EQ(late.status, 502);
  // Less than the target's 3 s pause, so the 502 came from the time limit and not from a late
  // answer.
  EXPECT_LT(Clock::now() - started, 2900ms);
}

TEST_F(VideoProxyTest, ASlowReaderHoldsTheTargetBackAndADroppedOneReleasesIt) {
  const std::string piece(64 * 1024, 'v');
  // Shared between the target's handler and the test's thread, hence atomic, and declared before
  // the server that writes to them.
  std::atomic<std::uint64_t> sent{0};
  std::atomic<bool> released{false};
  ScriptedServer target([&](ScriptedExchange& x) {
    // 10 GB, which the test does not come near, so the loop below can end only through a failed
    // write.
    x.sendHead(200, {{"Content-Type", "video/mp4"}, {"Content-Length", "10000000000"}});
    while (x.sendBody(piece)) sent += piece.size();
    released = true;  // a write failed: the proxy let go of the target
  });
  startProxy();

  // A raw socket, because the test has to decide when bytes are read; page_ with readAll() would
  // drain the stream.
  test::LoopbackSocket reader(static_cast<std::uint16_t>(port_));
  ASSERT_TRUE(reader.connected());
  ASSERT_TRUE(reader.send("GET " + linkTo(target.url("/big.mp4")) +
                          " HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) + "\r\n\r\n"));
  const std::string start = reader.receiveUpTo(1000, 10s);
  ASSERT_TRUE(start.starts_with("HTTP/1.1 200")) << start;

  // Not reading: once the buffers on the way are full, the target can send no more.
  std::uint64_t before = 0;
  std::uint64_t after = sent.load();
  const auto deadline = Clock::now() + 20s;
  // Two equal samples 500 ms apart count as a standstill; the 20 s deadline ends the loop if the
  // target keeps sending.
  do {
    before = after;
    std::this_thread::sleep_for(500ms);
    after = sent.load();
  } while (after != before && Clock::now() < deadline);
  EXPECT_EQ(after, before) << "the target was never held back";
  // 64u << 20 is 64 MiB, room for the buffers on the way but far from the 10 GB on offer.
  EXPECT_LT(after, 64u << 20) << "far more was taken from the target than was passed on";

  // With the reader gone the target's next write must fail, which sets released, and its
  // connection must close.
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
    // /short takes ten frames of 50 ms, about 500 ms; /endless ends only when a send or a wait
    // fails.
    for (int i = 0; endless || i < 10; ++i) {
      if (!x.sendChunk("frame ") || !x.wait(50ms)) return;
    }
    x.endChunks();
  });

  // The bounds tell the two outcomes apart: /short must end well before the 3 s deadline, while
  // /endless must hold the stop until about then.
  struct Case {
    std::string path;
    std::string address;  // the listener the stream runs through
    std::chrono::milliseconds atLeast;
    std::chrono::milliseconds below;
  };
  const bool ipv6 = net::ipv6LoopbackAvailable();
  for (const Case& c :
       {Case{"/short", "localhost", 300ms, 2500ms}, Case{"/endless", "127.0.0.1", 2900ms, 4500ms},
        Case{"/endless", "[::1]", 2900ms, 4500ms}}) {
    SCOPED_TRACE(c.path + " through " + c.address);
    if (c.address == "[::1]" && !ipv6) continue;
    startProxy();
    std::atomic<bool> streaming{false};
    Fetched got;
    std::thread page([&] {
      net::HttpRequest request;
      request.url = proxyUrl(linkTo(target.url(c.path)), c.address);
      auto answer = page_.send(request);
      if (!answer) return;
      // Set once the head has arrived, so the stop below begins with the stream open.
      streaming = true;
      got = {answer->status(), answer->headers(), answer->readAll()};
    });
    while (!streaming) std::this_thread::sleep_for(5ms);
    const auto started = Clock::now();
    media_->stop();
    const auto took = Clock::now() - started;
    EXPECT_GE(took, c.atLeast);
    EXPECT_LT(took, c.below);
    EXPECT_FALSE(test::LoopbackSocket(static_cast<std::uint16_t>(port_)).connected())
        << "still accepting after the stop";
    if (ipv6) {
      EXPECT_FALSE(test::LoopbackSocket(static_cast<std::uint16_t>(port_), kIpv6).connected())
          << "still accepting on [::1] after the stop";
    }
    // Has to come before the join: the page thread sits in readAll() until the endless stream is
    // cut.
    media_.reset();  // ends the endless stream
    page.join();
    // got is read only after the join, as the page thread writes it without a lock. The endless
    // stream's body has no fixed content to compare.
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
  // Started directly, so that the test can name a port that is already taken; startProxy() leaves
  // the choice to the service.
  auto server = startVideoProxyServer(client_, {.port = holder.port(), .timeLimit = 30s});
  EXPECT_EQ(server, nullptr);
  const std::string line = captured.waitForLine("proxy server error:", 10s);
  EXPECT_EQ(captured.text().find("video proxy server port"), std::string::npos) << captured.text();
  // "YYYY/MM/DD HH:MM:SS" in local time, then the listener's error.
  char today[16];
  const std::time_t now = std::time(nullptr);
  const std::tm local = localCalendarTime(now);
  std::strftime(today, sizeof today, "%Y/%m/%d ", &local);
  EXPECT_TRUE(line.starts_with(today)) << line;
  // The date and its space take characters 0 to 10, the clock 11 to 18, and the message starts at
  // 19. The min calls keep substr from throwing when no line was found and line is empty.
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
      startVideoProxyServer(client_, {.port = test::getAvailablePort(), .timeLimit = 30s});
  stopped->shutdown(Clock::now() + 1s);
  stopped.reset();
  // The search starts past the first line, which holds the earlier error, so a hit would be from
  // the server just shut down.
  EXPECT_EQ(captured.text().find("proxy server error", line.size()), std::string::npos)
      << captured.text();
}

// Were the proxy to serve on 127.0.0.1 alone, the web view would hand the page's requests, token
// and all, to the program that holds [::1] on the port.
TEST_F(VideoProxyTest, APortHeldOnIpv6LoopbackByAnotherProgramIsNotServedAtAll) {
  if (!net::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  const std::int64_t port = test::getAvailablePort();
  ASSERT_GT(port, 0);
  net::HttpServer other("[::1]:" + std::to_string(port), net::Router{});
  ASSERT_TRUE(other.listen());
  CapturedStderr captured;
  auto server = startVideoProxyServer(client_, {.port = port, .timeLimit = 30s});
  EXPECT_EQ(server, nullptr);
  const std::string line = captured.waitForLine("proxy server error:", 10s);
  EXPECT_TRUE(line.ends_with(" proxy server error: listen tcp [::1]:" + std::to_string(port) +
                             ": bind: Address already in use"))
      << captured.text();
  EXPECT_EQ(captured.text().find("video proxy server port"), std::string::npos) << captured.text();
  // The address that could be bound must not stay open either once the other has failed.
  EXPECT_FALSE(test::LoopbackSocket(static_cast<std::uint16_t>(port)).connected())
      << "left listening on 127.0.0.1";
}

}  // namespace
}  // namespace fennex::video_proxy_test

/*
 * Drives the proxy's /thumbnail route end to end: a scripted server plays the source, the
 * fixture's page client asks for the thumbnail, and the answer's status, headers and picture are
 * compared with a table row. The main test starts one server and one proxy for the whole table,
 * and each row finds its own handler by the row number in the source path. Because that server is
 * shared, requests are counted as a difference around each row. A second test repeats one plain
 * request over the IPv6 loopback.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "net/ipv6_loopback.hpp"
#include "platform/picture_thumbnail.hpp"
#include "support/loopback_socket.hpp"
#include "support/scripted_server.hpp"
#include "support/test_files.hpp"
#include "video_proxy_fixture.hpp"

namespace fennex::video_proxy_test {
namespace {

using test::ScriptedExchange;
using test::ScriptedServer;

// EXPECT rather than ASSERT, because ASSERT needs a function that returns void; a fixture that
// cannot be read marks the test failed and the empty bytes go on.
std::string picture(const std::string& name) {
  std::string bytes = test::contentsOf(std::string(FENNEX_PICTURE_FIXTURES) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

class ThumbnailRouteTest : public VideoProxyTest {
 protected:
  // Like the fixture's fetch, but with a method of the caller's choice and the default redirect
  // mode. When no head arrives the status is 0 and the error sits in body; a body that breaks off
  // after the head gives a real status together with an error.
  Fetched send(const std::string& method, const std::string& target, net::HttpHeaders headers) {
    net::HttpRequest request;
    request.method = method;
    request.url = proxyUrl(target);
    request.headers = std::move(headers);
    request.timeLimit = 60s;
    auto answer = page_.send(request);
    if (!answer) return {0, {}, std::unexpected(answer.error())};
    return {answer->status(), answer->headers(), answer->readAll()};
  }
};

TEST_F(ThumbnailRouteTest, AnswersEachSourceWithItsThumbnailOrOnePlainLineThatSaysWhy) {
  // Every source path answers as its row says; the small limits let a test pass them.
  constexpr std::uint64_t kMaxSourceBytes = 20'000;
  constexpr auto kTimeLimit = 3s;
  const auto serve = [](std::string bytes, std::string type) {
    return [bytes, type](ScriptedExchange& x) { x.reply(200, {{"Content-Type", type}}, bytes); };
  };
  // Rows stop at the last field they need, and the defaults fill in the rest. A HEAD row's width
  // and height stay 0 because its body is empty and they are not compared.
  struct Case {
    std::string what;
    std::function<void(ScriptedExchange&)> source;  // null: the address is not the server's
    int status;
    std::string mediaType{};  // on 200
    int width = 0;
    int height = 0;
    std::string message{};  // on failure; empty: any one line
    std::string method = "GET";
    std::string query{};  // empty: url and token as the page sends them
    std::string host{};   // empty: the page's
  };
  const std::string token = kToken;
  // Expected sizes keep the shape, bring the longest side down to 160 and enlarge nothing: 320x200
  // is halved to 160x100, 200x320 becomes 100x160, and 64x48 stays.
  const std::vector<Case> cases = {
      {"jpeg", serve(picture("red-320x200.jpg"), "image/jpeg"), 200, "image/jpeg", 160, 100},
      {"png with alpha", serve(picture("alpha-200x320.png"), "image/png"), 200, "image/png", 100,
       160},
      {"gif", serve(picture("two-frames-64x48.gif"), "image/gif"), 200, "image/jpeg", 64, 48},
      {"webp as octet-stream", serve(picture("magenta-300x300.webp"), "application/octet-stream"),
       200, "image/jpeg", 160, 160},
      {"1x1", serve(picture("white-1x1.png"), "image/png"), 200, "image/jpeg", 1, 1},
      {"HEAD", serve(picture("red-320x200.jpg"), "image/jpeg"), 200, "image/jpeg", 0, 0, "",
       "HEAD"},
      {"20000 x 20000 header", serve(picture("huge-header-20000x20000.png"), "image/png"), 413},
      {"truncated jpeg", serve(picture("truncated-256x256.jpg"), "image/jpeg"), 415},
      {"body cut short",
       [](ScriptedExchange& x) {
         const std::string jpeg = picture("red-320x200.jpg");
         // The head promises the whole picture and half follows, so the source's failure shows up
         // only after a 200 has been received.
         x.sendHead(200, {{"Content-Length", std::to_string(jpeg.size())}});
         x.sendBody(jpeg.substr(0, jpeg.size() / 2));
         x.dropConnection();
       },
       502},
      {"svg", serve(picture("picture.svg"), "image/svg+xml"), 415},
      {"html", serve(picture("page.html"), "image/jpeg"), 415},
      {"404", [](ScriptedExchange& x) { x.reply(404, {}, picture("red-320x200.jpg")); }, 502, "", 0,
       0, "the source answered 404"},
      {"declared over the byte limit",
       serve(picture("red-320x200.jpg") + std::string(kMaxSourceBytes, 'x'), "image/jpeg"), 413},
      {"delivered over the byte limit without a length",
       [](ScriptedExchange& x) {
         // Without a Content-Length the excess cannot be known from the head; it shows only as the
         // bytes are counted on arrival.
         x.sendHead(200, {{"Transfer-Encoding", "chunked"}});
         x.sendChunk(picture("red-320x200.jpg"));
         x.sendChunk(std::string(kMaxSourceBytes, 'x'));
         x.endChunks();
       },
       413},
      {"never answers", [](ScriptedExchange& x) { x.wait(60s); }, 504},
      {"unreachable host", nullptr, 502},
      {"no token", serve(picture("red-320x200.jpg"), "image/jpeg"), 403, "", 0, 0, "forbidden",
       "GET", "url=<source>"},
      {"wrong token", serve(picture("red-320x200.jpg"), "image/jpeg"), 403, "", 0, 0, "forbidden",
       "GET", "url=<source>&token=" + std::string(token.size(), '0')},
      {"wrong host", serve(picture("red-320x200.jpg"), "image/jpeg"), 403, "", 0, 0, "forbidden",
       "GET", "", "attacker.example:<port>"},
      {"missing url", nullptr, 400, "", 0, 0, "missing url", "GET", "token=" + token},
      {"empty url", nullptr, 400, "", 0, 0, "missing url", "GET", "url=&token=" + token},
  };

  std::size_t row = 0;
  std::vector<std::function<void(ScriptedExchange&)>> sources;
  // Null sources are copied too, so that a row's number is also its index here: a request for /3
  // runs the handler of row 3.
  for (const Case& c : cases) sources.push_back(c.source);
  ScriptedServer server(
      [&sources](ScriptedExchange& x) { sources.at(std::stoul(x.request().path.substr(1)))(x); });
  // The video limit of 30 s differs from the thumbnail limit of 3 s, so a 504 after about 3 s must
  // come from the latter.
  startProxy(30s, {.timeLimit = kTimeLimit, .maxSourceBytes = kMaxSourceBytes});
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/picture";

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = c.source ? server.url("/" + std::to_string(row)) : unreachable;
    std::string query = c.query.empty() ? "url=<source>&token=" + token : c.query;
    // The row's source address is put in encoded, so its own punctuation cannot be read as part of
    // the query; 8 is the length of the placeholder.
    if (const auto at = query.find("<source>"); at != std::string::npos) {
      query.replace(at, 8, test::encodeUriComponent(source));
    }
    net::HttpHeaders headers;
    if (!c.host.empty()) {
      std::string host = c.host;
      host.replace(host.find("<port>"), 6, std::to_string(port_));
      headers.set("Host", host);
    }
    const std::size_t before = server.requestCount();
    const auto began = Clock::now();
    const Fetched got = send(c.method, "/thumbnail?" + query, headers);
    const auto took = Clock::now() - began;
    // Advanced before the checks, since failure and HEAD rows leave the loop body early with
    // continue.
    ++row;

    // Refused callers never reach the source; the others make one request.
    const bool refused = c.status == 403 || c.status == 400;
    EXPECT_EQ(server.requestCount() - before, refused || !c.source ? 0u : 1u);
    if (c.status == 504) {
      EXPECT_GE(took, kTimeLimit);
      EXPECT_LT(took, kTimeLimit + 5s);
    }
    if (c.status != 200) {
      if (c.message.empty()) {
        EXPECT_EQ(got.status, c.status) << got.body.value_or("<failed>");
        const std::string body = got.body.value_or("");
        EXPECT_GT(body.size(), 1u);
        // An empty body would slip through here, since size() - 1 wraps round to npos, the value
        // find gives; the size check above rules it out.
        EXPECT_EQ(body.find('\n'), body.size() - 1) << body;
        EXPECT_EQ(got.header("Content-Type"), "text/plain; charset=utf-8");
      } else {
        expectPlainTextError(got, c.status, c.message);
      }
      continue;
    }
    ASSERT_EQ(got.status, 200) << got.body.value_or("<failed>");
    EXPECT_EQ(got.header("Content-Type"), c.mediaType);
    EXPECT_EQ(got.header("Cache-Control"), "no-store");
    EXPECT_EQ(got.header("X-Content-Type-Options"), "nosniff");
    ASSERT_TRUE(got.body.has_value()) << got.body.error();
    if (c.method == "HEAD") {
      EXPECT_EQ(got.body.value(), "");
      // A HEAD answer still states the picture's length, though no body follows.
      EXPECT_GT(std::stoul(got.header("Content-Length")), 0u);
      continue;
    }
    EXPECT_EQ(got.header("Content-Length"), std::to_string(got.body->size()));
    // The thumbnail read back at full size by the platform's decoder.
    const auto back = platform::makeThumbnail(*got.body, {.longestSide = 10'000});
    ASSERT_TRUE(back.has_value()) << back.error().reason;
    EXPECT_EQ(back->mediaType, c.mediaType);
    EXPECT_EQ(back->width, c.width);
    EXPECT_EQ(back->height, c.height);
  }
}

// The thumbnail route lives on the same listeners as the video proxy, IPv6 included.
TEST_F(ThumbnailRouteTest, IsServedOnTheIpv6LoopbackToo) {
  if (!net::ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback here";
  ScriptedServer source([](ScriptedExchange& x) {
    x.reply(200, {{"Content-Type", "image/png"}}, picture("white-1x1.png"));
  });
  startProxy();
  net::HttpRequest request;
  request.url = "http://[::1]:" + std::to_string(port_) +
                "/thumbnail?url=" + test::encodeUriComponent(source.url("/white.png")) +
                "&token=" + kToken;
  request.timeLimit = 30s;
  auto answer = page_.send(request);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status(), 200);
  // The source sent a PNG, so a JPEG here shows the picture was made by the thumbnail route and
  // not passed on.
  EXPECT_EQ(*answer->headers().find("Content-Type"), "image/jpeg");
}

}  // namespace
}  // namespace fennex::video_proxy_test

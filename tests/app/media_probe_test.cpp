/*
 * Points isVideoLink at scripted loopback servers and checks its verdict, the requests they
 * recorded and the time it took. The tests cover how a verdict is reached, what is sent on each
 * hop, a server that ignores the range, when an earlier verdict is reused, and exchanges that
 * fail. Handlers that stall do so for 20 seconds, longer than the limits and bounds they are
 * paired with, so a probe that waits for missing bytes fails on the clock. The fixture builds one
 * media service per test, so the first media() call fixes the time limit.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "media_fixture.hpp"
#include "support/available_port.hpp"
#include "support/scripted_server.hpp"

namespace fennex {
namespace {

using namespace std::chrono_literals;
using test::ScriptedExchange;
using test::ScriptedServer;

// Takes ints because values such as 0xFF do not fit a signed char in a braced list; appending one
// char at a time also keeps zero bytes, where a C string would end.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int value : values) text += static_cast<char>(value);
  return text;
}

// This sample and the next are 12 bytes each and differ only in the fourth, 0x18 (24) against 0x20
// (32), so the opposite verdicts expected for them below rest on that byte alone.
const std::string kMp4 = bytes({0x00, 0x00, 0x00, 0x18, 0x66, 0x74, 0x79, 0x70}) + "isom\0\0\0\0";
const std::string kMp4Box32 = bytes({0x00, 0x00, 0x00, 0x20, 0x66, 0x74, 0x79, 0x70}) + "isom";
const std::string kWebm = bytes({0x1A, 0x45, 0xDF, 0xA3, 0x9F, 0x42, 0x86, 0x81, 0x01, 0x42});
const std::string kAsf = bytes({0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11, 0xA6, 0xD9});
const std::string kMpegVideo = bytes({0x00, 0x00, 0x01, 0xB3, 0x14, 0x00, 0xF0, 0x13});
const std::string kJpeg = bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10}) + "JFIF";

// The first `first` bytes of `body` now, the rest only when the server is torn down: the probe's
// one read sees exactly the first piece.
std::function<void(ScriptedExchange&)> inTwoPieces(std::string body, std::size_t first) {
  // Captured by value, since the handler runs after this function has returned. The declared
  // length is that of the whole body, so the client knows that more is due after the first piece.
  return [body, first](ScriptedExchange& x) {
    x.sendHead(200, {{"Content-Type", "application/octet-stream"},
                     {"Content-Length", std::to_string(body.size())}});
    x.sendBody(body.substr(0, first));
    if (x.wait(20s)) x.sendBody(body.substr(first));
  };
}

std::function<void(ScriptedExchange&)> answer(int status, test::ScriptedHeaders headers,
                                              std::string body) {
  return [=](ScriptedExchange& x) { x.reply(status, headers, body); };
}

// Gives these tests a suite name of their own. Inside namespace fennex, testing means
// fennex::testing, not GoogleTest's namespace.
class MediaProbeTest : public testing::MediaTest {};

// A declared video type wins whatever the status, even on a 403. Any other type, an image type
// included, leaves the verdict to the bytes: 4 bytes of the WebM sample are enough and 3 are not,
// while 6 bytes of the MP4 sample are too few.
TEST_F(MediaProbeTest, JudgesByDeclaredTypeThenByTheFirstBytesOfOneRead) {
  struct Case {
    std::string name;
    std::function<void(ScriptedExchange&)> answer;
    bool video;
  };
  const std::vector<Case> cases = {
      // A declared video type settles it: the body never comes and is never waited for.
      {"mixed-case video type, no body sent",
       [](ScriptedExchange& x) {
         x.sendHead(200, {{"Content-Type", "Video/MP4"}, {"Content-Length", "512"}});
         x.wait(20s);
       },
       true},
      {"octet-stream, 24-byte ftyp box",
       answer(200, {{"Content-Type", "application/octet-stream"}}, kMp4), true},
      {"octet-stream, 32-byte ftyp box",
       answer(200, {{"Content-Type", "application/octet-stream"}}, kMp4Box32), false},
      {"no type, EBML header", answer(200, {}, kWebm), true},
      {"ASF header object", answer(200, {{"Content-Type", "application/octet-stream"}}, kAsf),
       true},
      {"MPEG video sequence header", answer(200, {}, kMpegVideo), true},
      {"exactly 5 bytes of a program stream",
       answer(200, {}, bytes({0x00, 0x00, 0x01, 0xBA, 0x00})), true},
      {"3 bytes in all", answer(200, {}, bytes({0x1A, 0x45, 0xDF})), false},
      {"empty body", answer(200, {}, ""), false},
      {"first read of 6 bytes of an MP4", inTwoPieces(kMp4, 6), false},
      {"first read of 4 bytes of a WebM", inTwoPieces(kWebm, 4), true},
      {"first read of 3 bytes of a WebM", inTwoPieces(kWebm, 3), false},
      {"JPEG declared as such", answer(200, {{"Content-Type", "image/jpeg"}}, kJpeg), false},
      {"empty type, MP4 bytes", answer(200, {{"Content-Type", ""}}, kMp4), true},
      {"403 with an HTML page",
       answer(403, {{"Content-Type", "text/html"}}, "<html><body>Forbidden</body></html>"), false},
      {"403 declaring video/mp4", answer(403, {{"Content-Type", "video/mp4"}}, "denied"), true},
      {"206 of a video", answer(206, {{"Content-Range", "bytes 0-11/100"}}, kMp4), true},
      {"image type, video bytes", answer(200, {{"Content-Type", "image/png"}}, kWebm), true},
  };
  // The path carries the row: "/7" becomes index 7, and at() throws on a row that does not exist.
  // The table is captured by reference, so it must stay declared before the server.
  ScriptedServer server(
      [&](ScriptedExchange& x) { cases.at(std::stoul(x.request().path.substr(1))).answer(x); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto started = std::chrono::steady_clock::now();
    // Appended, not concatenated: MinGW's GCC 12 misreads the concatenation as an overflow.
    std::string path = "/";
    path += std::to_string(i);
    // The first pass builds the service with the 10 s limit and later passes reuse it. A probe
    // that waited for a stalled body would run to that limit and miss the 4 s bound below.
    EXPECT_EQ(media(10s).probe().isVideoLink(server.url(path)), cases[i].video);
    // Well inside the limit: nothing waits for bytes that have not come yet.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  }
}

TEST_F(MediaProbeTest, AsksForTheFirst512BytesAndNothingElseOnEveryHop) {
  ScriptedServer server([](ScriptedExchange& x) {
    if (x.request().path == "/moved") return (void)x.redirect(302, "/video");
    // 1,012 bytes in all, more than the 512 asked for, so the range really cuts the body.
    x.serveRange(kMp4 + std::string(1000, 'x'), "application/octet-stream");
  });
  EXPECT_TRUE(media().probe().isVideoLink(server.url("/moved")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.path);
    EXPECT_EQ(request.method, "GET");
    ASSERT_NE(request.header("Range"), nullptr);
    EXPECT_EQ(*request.header("Range"), "bytes=0-511");
    // curl's own Host and Accept, a desktop browser's agent and referrer, and the range: no
    // origin.
    std::vector<std::string> names;
    // Compared as a whole list, in the order received, so one header more, one fewer or a changed
    // order fails the test.
    for (const auto& [name, value] : request.headers) names.push_back(name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"Host", "Accept", "User-Agent", "Referer", "Range"}));
    EXPECT_EQ(*request.header("Referer"), server.origin() + "/");
  }
}

TEST_F(MediaProbeTest, AServerIgnoringTheRangeGetsTheSameAnswerAndItsTransferIsAbandoned) {
  // Far more than socket buffers and the client's window hold, so sending it all means the probe
  // read it all.
  const std::string tail(64 << 20, 'x');
  // Atomic because a handler runs while the test's own thread is blocked inside isVideoLink.
  std::atomic<int> wholeBodiesSent{0};
  ScriptedServer server([&](ScriptedExchange& x) {
    const std::string head = x.request().path == "/video" ? kMp4 : kJpeg;
    if (x.serveRange(head + tail, "application/octet-stream", false)) ++wholeBodiesSent;
  });
  EXPECT_TRUE(media().probe().isVideoLink(server.url("/video")));
  EXPECT_FALSE(media().probe().isVideoLink(server.url("/picture")));
  // Must come before the counter is read: once no connection is open, no transfer still under way
  // can raise the count after the check.
  EXPECT_TRUE(server.waitForOpenConnections(0, 10s));
  EXPECT_EQ(wholeBodiesSent.load(), 0);
}

// Both addresses send the same status and bytes and differ only in the declared type. Three rounds
// therefore leave one request for "/declared" and three for "/by-its-bytes"; the query variant
// adds the fifth.
TEST_F(MediaProbeTest, OnlyAnAddressDeclaredAVideoIsAnsweredAgainWithoutAsking) {
  ScriptedServer server([](ScriptedExchange& x) {
    const bool declared = x.request().path == "/declared";
    x.reply(206, {{"Content-Type", declared ? "video/mp4" : "application/octet-stream"}}, kMp4);
  });
  for (int click = 0; click < 3; ++click) {
    EXPECT_TRUE(media().probe().isVideoLink(server.url("/declared")));
    EXPECT_TRUE(media().probe().isVideoLink(server.url("/by-its-bytes")));
  }
  // Another query is another address.
  EXPECT_TRUE(media().probe().isVideoLink(server.url("/declared?part=2")));
  std::vector<std::string> asked;
  // The target is compared rather than the path, because it keeps the query that tells the last
  // address from the first.
  for (const auto& request : server.requests()) asked.push_back(request.target);
  EXPECT_EQ(asked, (std::vector<std::string>{"/declared", "/by-its-bytes", "/by-its-bytes",
                                             "/by-its-bytes", "/declared?part=2"}));
}

TEST_F(MediaProbeTest, EveryFailedExchangeIsFalse) {
  ScriptedServer server([](ScriptedExchange& x) {
    if (x.request().path == "/silent") return (void)x.wait(20s);  // no answer at all
    // Headers without a video type, and then a body that never comes.
    x.sendHead(200, {{"Content-Type", "application/octet-stream"}, {"Content-Length", "512"}});
    // Reached by "/stalled": the headers promise 512 bytes and none follow, so only the probe's
    // own limit can end the exchange.
    x.wait(20s);
  });
  const std::string unreachable = "http://127.0.0.1:" + std::to_string(test::getAvailablePort());
  const std::vector<std::string> links = {
      unreachable + "/v.mp4", "ftp://127.0.0.1/v.mp4", "file:///etc/hostname",
      "not a link",           "http://a b/v.mp4",      "",
      server.url("/silent"),  server.url("/stalled"),
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    const auto started = std::chrono::steady_clock::now();
    // The first call in this test, so the service is built with a 1 s limit. The 5 s bound leaves
    // slack for a slow machine yet stays far below the handlers' 20 s.
    EXPECT_FALSE(media(1s).probe().isVideoLink(link));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // the time limit holds
  }
}

}  // namespace
}  // namespace fennex

/*
 * Fetches pictures from a scripted local server and checks the data URL made from each answer. A
 * complete body is inlined as JPEG whatever its status or declared type, even an error page, while
 * an exchange that fails gives an empty string. The headers the server received are checked as
 * well, because a host may answer only clients that look like a browser.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/browser_request.hpp"
#include "codec/base64.hpp"
#include "media_fixture.hpp"
#include "support/available_port.hpp"
#include "support/scripted_server.hpp"

namespace fennex {
namespace {

using test::ScriptedExchange;
using test::ScriptedServer;

// The start of a PNG picture: its signature and header chunk.
const std::string kPng = [] {
  const unsigned char bytes[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00,
                                 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00,
                                 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1F, 0x15, 0xC4, 0x89};
  // The length is passed because the bytes contain zeros: a string built from the pointer alone
  // would end after the eight signature bytes.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}();

class ImageProxyTest : public testing::MediaTest {};

TEST_F(ImageProxyTest, AnyAnswersWholeBodyBecomesAJpegDataUrl) {
  const std::string page = "<html><body>404 Not Found</body></html>";
  ScriptedServer server([&](ScriptedExchange& x) {
    const std::string& path = x.request().path;
    if (path == "/picture.png") return (void)x.reply(200, {{"Content-Type", "image/png"}}, kPng);
    if (path == "/moved") return (void)x.redirect(301, "/picture.png");
    if (path == "/hello") return (void)x.reply(200, {}, "hello");
    x.reply(404, {{"Content-Type", "text/html"}}, page);
  });
  struct Case {
    std::string path;
    std::string dataUrl;
  };
  // The last two results are written out, so the encoder is not only compared with itself: the
  // five bytes of "hello" become eight characters, one of them padding.
  const std::vector<Case> cases = {
      {"/picture.png", "data:image/jpeg;base64," + codec::base64Encode(kPng)},
      {"/moved", "data:image/jpeg;base64," + codec::base64Encode(kPng)},
      {"/missing", "data:image/jpeg;base64,PGh0bWw+PGJvZHk+NDA0IE5vdCBGb3VuZDwvYm9keT48L2h0bWw+"},
      {"/hello", "data:image/jpeg;base64,aGVsbG8="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(media().inlineImage(server.url(c.path)), c.dataUrl);
  }
  // Asked as a desktop browser showing the host's own site would: no Origin, no range.
  for (const auto& request : server.requests()) {
    EXPECT_EQ(request.header("Origin"), nullptr);
    ASSERT_NE(request.header("Referer"), nullptr);
    EXPECT_EQ(*request.header("Referer"), server.origin() + "/");
    EXPECT_EQ(request.header("Range"), nullptr);
    ASSERT_NE(request.header("User-Agent"), nullptr);
    EXPECT_EQ(*request.header("User-Agent"), kBrowserUserAgent);
  }
}

TEST_F(ImageProxyTest, AHostThatServesBrowsersOnlyAnswersTheInliningAndTheProbe) {
  // The literal is split because "f" is a hex digit and would otherwise be read as part of the
  // \x18 escape. The explicit 12 keeps the leading zero bytes: four for the size, eight for
  // "ftypmp42".
  const std::string mp4(
      "\x00\x00\x00\x18"
      "ftypmp42",
      12);
  ScriptedServer server([&](ScriptedExchange& x) {
    const std::string* agent = x.request().header("User-Agent");
    const std::string* referer = x.request().header("Referer");
    // The 403 page would be inlined like any other body, so a missing or wrong header shows up
    // below as a different data URL.
    if (agent == nullptr || *agent != kBrowserUserAgent || referer == nullptr ||
        *referer != server.origin() + "/") {
      return (void)x.reply(403, {{"Content-Type", "text/html"}}, "<h1>forbidden</h1>");
    }
    if (x.request().path == "/clip") return (void)x.reply(200, {}, mp4);
    x.reply(200, {{"Content-Type", "image/png"}}, kPng);
  });
  EXPECT_EQ(media().inlineImage(server.url("/picture.png")),
            "data:image/jpeg;base64," + codec::base64Encode(kPng));
  EXPECT_TRUE(media().probe().isVideoLink(server.url("/clip")));
}

TEST_F(ImageProxyTest, AFailedExchangeOrABodyCutShortGivesAnEmptyText) {
  ScriptedServer server([](ScriptedExchange& x) {
    // The head promises 1000 bytes and the connection drops after a few, so the status is 200 but
    // the body is known to be incomplete.
    x.sendHead(200, {{"Content-Type", "image/jpeg"}, {"Content-Length", "1000"}});
    x.sendBody("\xff\xd8\xff\xe0 only the start");
    x.dropConnection();
  });
  const std::vector<std::string> links = {
      "http://127.0.0.1:" + std::to_string(test::getAvailablePort()) + "/a.jpg",
      "ftp://127.0.0.1/a.jpg",
      "not a link",
      server.url("/cut.jpg"),
  };
  for (const auto& link : links) {
    SCOPED_TRACE(link);
    EXPECT_EQ(media().inlineImage(link), "");
  }
}

}  // namespace
}  // namespace fennex

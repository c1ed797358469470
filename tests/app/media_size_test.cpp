/*
 * Runs mediaSizeOf over a table of ways a host may answer and compares the size it reports, -1
 * standing for unknown. One scripted server plays the rows, picking the answer by the row number
 * that opens the path, while the unreachable row goes to a port where nothing listens. Afterwards
 * the requests the server recorded are checked together, those after a redirect included.
 */
#include "app/media_size.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/loopback_client.hpp"
#include "support/loopback_socket.hpp"
#include "support/scripted_server.hpp"

namespace fennex {
namespace {

using namespace std::chrono_literals;
using test::ScriptedExchange;
using test::ScriptedServer;

TEST(MediaSizeTest, TellsTheTotalOfARangedAnswerOrTheLengthOfAWholeOneAndMinusOneOtherwise) {
  const std::string file(12'345, 'v');
  const auto answer = [](int status, test::ScriptedHeaders headers) {
    return [=](ScriptedExchange& x) { x.reply(status, headers, "v"); };
  };
  struct Case {
    std::string what;
    std::function<void(ScriptedExchange&)> source;  // null: an address where nothing listens
    std::int64_t size;
  };
  const std::vector<Case> cases = {
      {"206 with Content-Range", [&](ScriptedExchange& x) { x.serveRange(file, "video/mp4"); },
       12'345},
      {"redirected, then 206",
       [&](ScriptedExchange& x) {
         // The target names this row by its number, so the 1 in "/1/new" must change if a row is
         // added or removed above this one.
         if (x.request().path.ends_with("/old")) return (void)x.redirect(302, "/1/new");
         x.serveRange(file, "video/mp4");
       },
       12'345},
      {"200 with Content-Length",
       [&](ScriptedExchange& x) { x.serveRange(file, "video/mp4", false); }, 12'345},
      // The body never ends: only an answer that does not wait for it can tell the length.
      {"200 whose body is never sent whole",
       [](ScriptedExchange& x) {
         // Five billion does not fit in 32 bits, so this row also shows that the length is kept in
         // 64. Only 1,000 bytes follow before the handler stalls.
         x.sendHead(200, {{"Content-Length", "5000000000"}});
         x.sendBody(std::string(1000, 'v'));
         x.wait(60s);
       },
       5'000'000'000},
      {"200 without a length",
       [](ScriptedExchange& x) {
         // A chunked body carries no length up front, so the size stays unknown although the body
         // does end.
         x.sendHead(200, {{"Transfer-Encoding", "chunked"}});
         x.sendChunk("v");
         x.endChunks();
       },
       -1},
      {"206 with an unknown total", answer(206, {{"Content-Range", "bytes 0-0/*"}}), -1},
      {"206 without Content-Range", answer(206, {}), -1},
      {"206 with a total that is no number", answer(206, {{"Content-Range", "bytes 0-0/12x"}}), -1},
      {"404 with a length", answer(404, {{"Content-Length", "1"}}), -1},
      {"unreachable host", nullptr, -1},
  };

  std::vector<std::function<void(ScriptedExchange&)>> sources;
  // The null source is copied too, which keeps each index equal to its row; it is never called,
  // because that row's address bypasses this server.
  for (const Case& c : cases) sources.push_back(c.source);
  ScriptedServer server([&sources](ScriptedExchange& x) {
    const std::string& path = x.request().path;
    // Takes the digits between the first two slashes: in "/1/old" the second slash is at index 2,
    // so one character is read and row 1 answers.
    sources.at(std::stoul(path.substr(1, path.find('/', 1) - 1)))(x);
  });
  net::HttpClient client(test::loopbackClientSettings());
  const std::string unreachable =
      "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/v.mp4";

  for (std::size_t row = 0; row < cases.size(); ++row) {
    const Case& c = cases[row];
    SCOPED_TRACE(c.what);
    const std::string address =
        c.source ? server.url("/" + std::to_string(row) + "/old") : unreachable;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(mediaSizeOf(client, address, 30s), c.size);
    // Shorter than the 30 s limit passed above, so a call that ends only by running out of time
    // fails even if its result is right.
    EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  }
  // Every request asks for the first byte alone, as a browser showing the host's site would.
  for (const auto& request : server.requests()) {
    SCOPED_TRACE(request.target);
    EXPECT_EQ(request.method, "GET");
    ASSERT_NE(request.header("Range"), nullptr);
    EXPECT_EQ(*request.header("Range"), "bytes=0-0");
    ASSERT_NE(request.header("Referer"), nullptr);
    EXPECT_EQ(*request.header("Referer"), server.origin() + "/");
    ASSERT_NE(request.header("User-Agent"), nullptr);
    EXPECT_TRUE(request.header("User-Agent")->starts_with("Mozilla/5.0"));
  }
}

}  // namespace
}  // namespace fennex

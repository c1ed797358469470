/*
 * Drives HttpClient over real loopback connections against servers whose replies each test
 * scripts: redirects, proxies, time and stall limits, body reads, connection reuse, stops and
 * kinds of failure. Typically a test starts a ScriptedServer with a handler, sends a request with
 * send or fetch, takes the body through read, readAll or pipe, and compares the result with what
 * the server recorded. Handlers run while the client is still at work, so the byte counter they
 * share with a test is atomic. A failure before the head arrives comes back from send or fetch; a
 * later one comes from reading the body.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "support/header_values.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"
#include "support/scripted_server.hpp"

namespace fennex::net {
namespace {

using namespace std::chrono_literals;
using test::ScriptedExchange;
using test::ScriptedServer;
using Clock = std::chrono::steady_clock;

// Exempts the loopback hosts from any proxy named in the environment, so requests reach the
// scripted servers directly whatever the machine's settings.
HttpClientSettings loopbackSettings() {
  return {.noProxy = "127.0.0.1,localhost"};
}

HttpRequest get(std::string url) {
  return {.url = std::move(url)};
}

// The standard fixes the sequence of std::mt19937, so a seed gives the same bytes on every run and
// a failure can be repeated. The mask keeps the low eight bits, so zero bytes and line ends can
// occur too.
std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// Sends a body of `size` bytes in 64 KiB pieces, counting what the socket accepted, until the
// client goes away or the server stops.
void streamLargeBody(ScriptedExchange& exchange, std::uint64_t size,
                     std::atomic<std::uint64_t>& sent) {
  // Only whole pieces are sent, so size has to be a multiple of 64 KiB for the body to match the
  // length declared here: 64 MiB makes exactly 1024 pieces.
  exchange.sendHead(200, {{"Content-Length", std::to_string(size)}});
  const std::string piece(64 * 1024, 'x');
  for (std::uint64_t total = 0; total < size; total += piece.size()) {
    if (!exchange.sendBody(piece)) return;
    // Added only after sendBody has succeeded, so a piece the socket refused is not counted.
    sent += piece.size();
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with a client that holds no
// connections, and the connection counts below can be exact. The client outlives the servers,
// which are locals of the test bodies.
class HttpClientTest : public ::testing::Test {
 protected:
  HttpClient client{loopbackSettings()};
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndReturnsTheAnswerAsReceived) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    exchange.reply(201,
                   {{"Content-Type", "text/plain"},
                    {"X-Mixed-Case", "one"},
                    {"Set-Cookie", "a=1"},
                    {"Set-Cookie", "b=2"}},
                   exchange.request().method + " " + exchange.request().body);
  });

  HttpRequest post{.method = "POST", .url = server.url("/v3/p?link=a%26b"), .body = R"({"x":1})"};
  post.headers.set("Content-Type", "application/json");
  auto answer = client.send(post);
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status(), 201);
  EXPECT_EQ(answer->readAll().value(), R"(POST {"x":1})");
  const std::vector<HttpHeaderField> fields(answer->headers().begin(), answer->headers().end());
  ASSERT_GE(fields.size(), 4u);
  // Indexing checks that the fields keep their order and the spelling they were sent with; the
  // lookup below, in lower case, checks that finding one ignores case.
  EXPECT_EQ(fields[1].name, "X-Mixed-Case");
  ASSERT_NE(answer->headers().find("x-mixed-case"), nullptr);
  EXPECT_EQ(*answer->headers().find("x-mixed-case"), "one");
  EXPECT_EQ(test::headerValues(answer->headers(), "set-cookie"),
            (std::vector<std::string>{"a=1", "b=2"}));

  auto plain = client.send(get(server.url("/plain")));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  EXPECT_EQ(plain->readAll().value(), "GET ");

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/v3/p?link=a%26b");
  EXPECT_EQ(requests[0].body, R"({"x":1})");
  ASSERT_NE(requests[0].header("Content-Type"), nullptr);
  EXPECT_EQ(*requests[0].header("Content-Type"), "application/json");
  EXPECT_EQ(*requests[0].header("Content-Length"), "7");
  // For some request bodies curl adds "Expect: 100-continue" and then waits for the server's
  // go-ahead. No such header means no such pause.
  EXPECT_EQ(requests[0].header("Expect"), nullptr);
  EXPECT_EQ(requests[0].header("Accept-Encoding"), nullptr);  // answers arrive as sent
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_TRUE(requests[1].body.empty());
}

TEST_F(HttpClientTest, FollowsRedirectsTheWayBrowsersTreatAPost) {
  struct Case {
    int status;
    std::string finalMethod;
    bool bodyRepeated;
  };
  const Case cases[] = {{301, "GET", false},
                        {302, "GET", false},
                        {303, "GET", false},
                        {307, "POST", true},
                        {308, "POST", true}};
  for (const auto& [status, finalMethod, bodyRepeated] : cases) {
    SCOPED_TRACE(status);
    ScriptedServer server([status](ScriptedExchange& exchange) {
      if (exchange.request().path == "/start") {
        exchange.reply(status, {{"Location", "/final"}, {"X-Hop", "first"}}, "moved elsewhere");
      } else {
        // The last hop answers 404 so that the test also shows an error status coming back as an
        // ordinary answer with its headers and body, not as a failed send.
        exchange.reply(404, {{"X-Final", "yes"}}, "the end");
      }
    });
    HttpRequest post{.method = "POST", .url = server.url("/start"), .body = "payload"};
    post.headers.set("X-Token", "t");
    auto answer = client.send(post);
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status(), 404);
    EXPECT_EQ(answer->headers().find("X-Hop"), nullptr);  // the final answer's headers only
    EXPECT_NE(answer->headers().find("X-Final"), nullptr);
    EXPECT_EQ(answer->readAll().value(), "the end");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].path, "/final");
    EXPECT_EQ(requests[1].method, finalMethod);
    EXPECT_EQ(requests[1].body, bodyRepeated ? "payload" : "");
    EXPECT_EQ(requests[1].header("Content-Length") != nullptr, bodyRepeated);
    ASSERT_NE(requests[1].header("X-Token"), nullptr);  // the caller's headers go on every hop
  }
}

TEST_F(HttpClientTest, FollowsTenRedirectsButNotEleven) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    // The path holds the number of redirects still to come: /10 leads to /9 and so on down to /0,
    // which makes ten redirects and eleven requests.
    const int hop = std::stoi(exchange.request().path.substr(1));
    if (hop == 0) return (void)exchange.reply(200, {}, "arrived");
    // Appended, not concatenated: MinGW's GCC 12 misreads the concatenation as an overflow.
    std::string next = "/";
    next += std::to_string(hop - 1);
    exchange.redirect(302, next);
  });
  auto ten = client.send(get(server.url("/10")));
  ASSERT_TRUE(ten.has_value()) << ten.error();
  EXPECT_EQ(ten->readAll().value(), "arrived");

  // Ten redirects lead from /11 to /1; the one from /1 to /0 would be the eleventh and fails the
  // exchange.
  auto eleven = client.send(get(server.url("/11")));
  ASSERT_FALSE(eleven.has_value());
  EXPECT_NE(eleven.error().find("Maximum (10) redirects followed"), std::string::npos)
      << eleven.error();
}

TEST_F(HttpClientTest, ManualRedirectsHandTheRedirectBackWithItsAbsoluteTarget) {
  const std::string locations[] = {"../next?x=1", "http://Other.example:81/p", "/with space",
                                   "file:///etc/passwd"};
  ScriptedServer server([&locations](ScriptedExchange& exchange) {
    // The query picks the location to send. "/a/b/c?0" gets "../next?x=1", which is resolved
    // against the directory /a/b/ and so becomes /a/next?x=1.
    const auto index = static_cast<std::size_t>(std::stoi(exchange.request().query));
    exchange.reply(302, {{"Location", locations[index]}}, "see next");
  });
  const std::string expectations[] = {
      server.url("/a/next?x=1"), "http://Other.example:81/p", server.url("/with%20space"),
      "file:///etc/passwd",  // resolved all the same; following it is refused
  };
  for (std::size_t i = 0; i < std::size(locations); ++i) {
    const std::string& location = locations[i];
    const std::string& expected = expectations[i];
    SCOPED_TRACE(location);
    const auto before = server.requestCount();
    auto answer = client.send(
        {.url = server.url("/a/b/c?" + std::to_string(i)), .redirects = RedirectMode::manual});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->status(), 302);
    EXPECT_EQ(answer->redirectUrl(), expected);
    // The header keeps the text the server sent, "/with space" for one, while redirectUrl gives
    // the resolved and escaped form.
    EXPECT_EQ(*answer->headers().find("Location"), location);
    EXPECT_EQ(answer->readAll().value(), "see next");
    // Exactly one more request: the server was not asked for the target as well.
    EXPECT_EQ(server.requestCount(), before + 1);
  }
}

TEST_F(HttpClientTest, InterimAnswersAndRedirectsWithoutATargetAreNotFollowed) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    if (exchange.request().path == "/hints") {
      // Two heads arrive in one go. The 103 is interim, so its Link header must not show up among
      // the headers of the 200 that follows it.
      exchange.sendRaw(
          "HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
          "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Final: yes\r\n\r\nbody");
    } else {
      exchange.reply(302, {{"X-No-Location", "1"}}, "nowhere to go");
    }
  });
  auto hinted = client.send(get(server.url("/hints")));
  ASSERT_TRUE(hinted.has_value()) << hinted.error();
  EXPECT_EQ(hinted->status(), 200);
  EXPECT_EQ(hinted->headers().find("Link"), nullptr);
  EXPECT_NE(hinted->headers().find("X-Final"), nullptr);
  EXPECT_EQ(hinted->readAll().value(), "body");

  auto stranded = client.send(get(server.url("/stranded")));
  ASSERT_TRUE(stranded.has_value()) << stranded.error();
  EXPECT_EQ(stranded->status(), 302);
  EXPECT_EQ(stranded->readAll().value(), "nowhere to go");
}

TEST_F(HttpClientTest, SpeaksOnlyHttpAndHttpsEvenWhenRedirected) {
  ScriptedServer server(
      [](ScriptedExchange& exchange) { exchange.redirect(302, "file:///etc/passwd"); });
  // The last address begins as plain http and only its redirect names a file, so the limit has to
  // hold on later hops too. The one without a scheme must fail as well, although curl by default
  // would guess http for it.
  const std::string addresses[] = {"file:///etc/passwd", "ftp://127.0.0.1:21/x",
                                   "gopher://127.0.0.1/", "127.0.0.1/no-scheme",
                                   server.url("/to-file")};
  for (const auto& address : addresses) {
    SCOPED_TRACE(address);
    const auto answer = client.send(get(address));
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().find("not supported"), std::string::npos) << answer.error();
  }
}

TEST_F(HttpClientTest, ReportsCurlsTextWhenNothingListens) {
  const auto answer =
      client.send(get("http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/"));
  ASSERT_FALSE(answer.has_value());
  EXPECT_NE(answer.error().find("Failed to connect to 127.0.0.1 port"), std::string::npos)
      << answer.error();
}

TEST(HttpClientProxy, HonoursProxiesFromTheEnvironmentUnlessTheHostIsExempt) {
  ScriptedServer proxy([](ScriptedExchange& exchange) { exchange.reply(200, {}, "via proxy"); });
  ScriptedServer target([](ScriptedExchange& exchange) { exchange.reply(200, {}, "direct"); });
  const test::ScopedEnv viaProxy("http_proxy", proxy.origin().c_str());
  HttpClient client;
  auto proxied = client.send(get(target.url("/x")));
  HttpClient exempting(loopbackSettings());
  auto direct = exempting.send(get(target.url("/x")));

  ASSERT_TRUE(proxied.has_value()) << proxied.error();
  EXPECT_EQ(proxied->readAll().value(), "via proxy");
  ASSERT_EQ(proxy.requestCount(), 1u);
  EXPECT_EQ(proxy.requests()[0].target, target.url("/x"));  // the absolute form proxies get
  ASSERT_TRUE(direct.has_value()) << direct.error();
  EXPECT_EQ(direct->readAll().value(), "direct");
  EXPECT_EQ(target.requestCount(), 1u);
}

TEST_F(HttpClientTest, TimeLimitCoversTheWholeExchangeBodyIncluded) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    if (exchange.request().path == "/late-head" && !exchange.wait(3s)) return;
    exchange.sendHead(200, {{"Content-Length", "100"}});
    // Ten bytes every 200 ms make about 2 s for the whole body. Bytes keep coming all the while,
    // so only a limit on the exchange as a whole, not one on silence, can end it after 500 ms.
    exchange.sendSlowly(std::string(100, 'b'), 10, 200ms);
  });

  const auto started = Clock::now();
  auto answer = client.send({.url = server.url("/slow-body"), .timeLimit = 500ms});
  // The head arrives well inside the limit, so send succeeds and the timeout shows up only in
  // readAll.
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(answer->status(), 200);
  const auto body = answer->readAll();
  ASSERT_FALSE(body.has_value());
  EXPECT_NE(body.error().find("timed out"), std::string::npos) << body.error();
  // The complete body would take about 2 s, so an end before 1.5 s must come from the limit.
  EXPECT_LT(Clock::now() - started, 1500ms);

  const auto late = client.send({.url = server.url("/late-head"), .timeLimit = 300ms});
  ASSERT_FALSE(late.has_value());
  EXPECT_NE(late.error().find("timed out"), std::string::npos) << late.error();
}

TEST(HttpClientStall, AnAnswerThatStopsArrivingFailsButASlowOneOrAPausedReaderDoesNot) {
  const std::string big(1 << 20, 'p');
  ScriptedServer server([&](ScriptedExchange& exchange) {
    const std::string& path = exchange.request().path;
    if (path == "/silent-head") return (void)exchange.wait(10s);
    if (path == "/big") return (void)exchange.reply(200, {}, big);
    exchange.sendHead(200, {{"Content-Length", "100"}});
    if (path == "/silent-body") {
      exchange.sendBody(std::string(10, 'b'));
      exchange.wait(10s);  // the connection stays open, nothing more comes
      return;
    }
    exchange.sendSlowly(std::string(100, 'b'), 20, 600ms);  // /slow: 3 s in all, never still 1 s
  });
  auto settings = loopbackSettings();
  settings.stallLimit = 1s;
  HttpClient client(settings);

  auto started = Clock::now();
  auto silentHead = client.send(get(server.url("/silent-head")));
  ASSERT_FALSE(silentHead.has_value());
  // The server would stay silent for 10 s, so an end within 4 s is the work of the 1 s stall
  // limit.
  EXPECT_LT(Clock::now() - started, 4s);

  started = Clock::now();
  auto silentBody = client.send(get(server.url("/silent-body")));
  ASSERT_TRUE(silentBody.has_value()) << silentBody.error();
  const auto cut = silentBody->readAll();
  ASSERT_FALSE(cut.has_value());
  EXPECT_FALSE(cut.error().empty());
  // curl averages the speed over the last five seconds, so the first bytes count for a while.
  EXPECT_LT(Clock::now() - started, 9s);

  auto slow = client.send(get(server.url("/slow")));
  ASSERT_TRUE(slow.has_value()) << slow.error();
  EXPECT_EQ(slow->readAll().value_or("<failed>"), std::string(100, 'b'));

  // The reader stops for longer than the limit while the server has more to send.
  auto paused = client.send(get(server.url("/big")));
  ASSERT_TRUE(paused.has_value()) << paused.error();
  std::array<char, 1024> first{};
  const auto firstCount = paused->read(first);
  ASSERT_TRUE(firstCount.has_value()) << firstCount.error();
  // At most 1024 bytes of the 1 MiB body have been taken, and the pause is more than twice the
  // stall limit. Time in which the reader itself holds the transfer up must not count as a stall,
  // or readAll below would fail.
  std::this_thread::sleep_for(2500ms);
  const auto rest = paused->readAll();
  ASSERT_TRUE(rest.has_value()) << rest.error();
  EXPECT_EQ(*firstCount + rest->size(), big.size());
}

TEST_F(HttpClientTest, SmallReadsDeliverEveryByteInOrder) {
  // That is 307217 bytes, which neither the chunks of 5000 nor the reads of 7 divide evenly. The
  // last chunk carries 2217 bytes, and the ends of chunks and reads do not line up.
  const std::string blob = randomBytes(300 * 1024 + 17, 7);
  ScriptedServer server([&blob](ScriptedExchange& exchange) {
    if (exchange.request().path == "/chunked") {
      exchange.sendHead(200, {{"Transfer-Encoding", "chunked"}});
      for (std::size_t at = 0; at < blob.size(); at += 5000) {
        exchange.sendChunk(std::string_view(blob).substr(at, 5000));
      }
      exchange.endChunks();
    } else {
      exchange.reply(200, {}, blob);
    }
  });
  for (const char* path : {"/sized", "/chunked"}) {
    SCOPED_TRACE(path);
    auto answer = client.send(get(server.url(path)));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::string received;
    std::array<char, 7> buffer;
    for (;;) {
      const auto count = answer->read(buffer);
      ASSERT_TRUE(count.has_value()) << count.error();
      ASSERT_LE(*count, buffer.size());
      // A count of 0 means the end of the body, not that nothing has arrived yet; a read waits for
      // at least one byte.
      if (*count == 0) break;
      received.append(buffer.data(), *count);
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both blobs, some 300 KiB of binary
    // each, on a mismatch.
    EXPECT_TRUE(received == blob) << "received " << received.size() << " bytes";
    EXPECT_EQ(answer->read(buffer).value(), 0u);  // the end stays the end
  }
}

TEST_F(HttpClientTest, PipeHandsOnEveryByteInOrderAndEndsWhenTheSinkRefuses) {
  std::string blob(3 << 20, '\0');
  // The letters run a, h, o, v, c and so on and repeat after 26 bytes. A lost or doubled block of
  // 16 KiB, which is no multiple of 26, therefore shifts everything after it and breaks the
  // comparison.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>('a' + i * 7 % 26);
  ScriptedServer server([&blob](ScriptedExchange& exchange) {
    exchange.sendHead(200, {{"Content-Length", std::to_string(blob.size())}});
    exchange.sendBody(blob);
  });
  // Piped at once, and piped only after the transfer has paused on what arrived unread.
  for (const auto wait : {0ms, 300ms}) {
    SCOPED_TRACE(wait.count());
    auto answer = client.send(get(server.url("/blob")));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::this_thread::sleep_for(wait);
    std::string received;
    std::size_t largest = 0;
    const auto piped = answer->pipe([&](std::string_view bytes) {
      received += bytes;
      largest = std::max(largest, bytes.size());
      return true;
    });
    ASSERT_TRUE(piped.has_value()) << piped.error();
    EXPECT_TRUE(received == blob) << "received " << received.size() << " bytes";
    EXPECT_LE(largest, 256u << 10);  // memory stays bounded whatever the body's size
  }

  auto refused = client.send(get(server.url("/blob")));
  ASSERT_TRUE(refused.has_value()) << refused.error();
  std::size_t handed = 0;
  // The sink counts the piece it is handed and then refuses it. As the pieces seen above are at
  // most 256 KiB and the body is 3 MiB, the count stays far below the whole if pipe stops there.
  const auto stopped = refused->pipe([&](std::string_view bytes) {
    handed += bytes.size();
    return false;
  });
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error(), kBodySinkStopped);
  EXPECT_GT(handed, 0u);
  EXPECT_LT(handed, blob.size());
  EXPECT_TRUE(server.waitForOpenConnections(0, 5s));  // the cut transfer's connection is closed
}

TEST_F(HttpClientTest, OneReadReturnsWhatHasArrivedWithoutWaitingToFillTheBuffer) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    exchange.sendHead(200, {{"Content-Length", "20"}});
    exchange.sendBody("\x1a\x45\xdf\xa3\x01");
    // The other 15 bytes are held back for 5 s. A read that waited to fill its 12-byte buffer
    // would miss the 2 s bound at the end of the test.
    if (exchange.wait(5s)) exchange.sendBody(std::string(15, 'z'));
  });
  const auto started = Clock::now();
  auto answer = client.send(get(server.url("/probe")));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::array<char, 12> buffer;
  const auto count = answer->read(buffer);
  ASSERT_TRUE(count.has_value()) << count.error();
  EXPECT_EQ(std::string(buffer.data(), *count), "\x1a\x45\xdf\xa3\x01");
  EXPECT_LT(Clock::now() - started, 2s);
}

TEST_F(HttpClientTest, BodyCutShortOfItsDeclaredLengthIsAReadError) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    exchange.sendHead(200, {{"Content-Length", "1000"}});
    exchange.sendBody("only this");
    exchange.dropConnection();
  });
  auto answer = client.send(get(server.url("/short")));
  ASSERT_TRUE(answer.has_value()) << answer.error();
  std::string received;
  std::array<char, 256> buffer;
  // Declared outside the loop so that the result that ended it can be examined afterwards: an
  // error here, where a count of 0 would have meant a complete body.
  std::expected<std::size_t, std::string> count;
  while ((count = answer->read(buffer)) && *count > 0) received.append(buffer.data(), *count);
  // What arrived before the cut is still handed over; the error comes with the read after it.
  EXPECT_EQ(received, "only this");
  ASSERT_FALSE(count.has_value());
  // "only this" is 9 bytes of the 1000 declared, which leaves 991.
  EXPECT_NE(count.error().find("991 bytes remaining"), std::string::npos) << count.error();
}

TEST_F(HttpClientTest, SequentialExchangesReuseOneConnection) {
  ScriptedServer server(
      [](ScriptedExchange& exchange) { exchange.reply(200, {}, exchange.request().path); });
  for (const char* path : {"/one", "/two", "/three"}) {
    auto answer = client.send(get(server.url(path)));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // Reading to the end matters for more than the comparison: a connection can carry the next
    // request only when nothing of the last answer is left on it.
    EXPECT_EQ(answer->readAll().value(), path);
  }
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(server.connectionsAccepted(), 1u);
  EXPECT_EQ(requests[2].connection, requests[0].connection);
  EXPECT_EQ(requests[2].sequence, 3u);
}

TEST_F(HttpClientTest, AnExchangeReusesTheConnectionToItsOwnOriginWhicheverWasUsedLast) {
  const auto echo = [](ScriptedExchange& exchange) {
    exchange.reply(200, {}, exchange.request().path);
  };
  ScriptedServer first(echo);
  ScriptedServer second(echo);
  // Reads the body to its end but returns the answer alive, so the caller decides when its channel
  // is given back. Failures go through ADD_FAILURE because the ASSERT macros return without a
  // value and would not compile in a lambda that returns one.
  const auto fetch = [this](const std::string& url) {
    auto answer = client.send(get(url));
    if (!answer) {
      ADD_FAILURE() << answer.error();
    } else {
      EXPECT_TRUE(answer->readAll().has_value());
    }
    return answer;
  };
  {
    // Two answers alive at once take two channels: the one to the second origin is given back last.
    auto fromFirst = fetch(first.url("/a"));
    auto fromSecond = fetch(second.url("/b"));
    // Assigning an error destroys the first answer now, while fromSecond lives until the block
    // ends. Without this line the order would be the other way round, since locals are destroyed
    // in reverse order of declaration.
    fromFirst = std::unexpected("given back");
  }
  // Each result is dropped at once, so both channels are idle before every request. The one used
  // last is each time the channel to the other origin, which is the case the test is after.
  for (int round = 0; round < 2; ++round) {
    fetch(first.url("/c"));
    fetch(second.url("/d"));
  }
  // Taking the most recently used channel instead would open new connections to both.
  EXPECT_EQ(first.connectionsAccepted(), 1u);
  EXPECT_EQ(second.connectionsAccepted(), 1u);
}

TEST_F(HttpClientTest, DroppingAnAnswerMidBodyClosesItsConnection) {
  std::atomic<std::uint64_t> sent{0};
  ScriptedServer server([&sent](ScriptedExchange& exchange) {
    if (exchange.request().path == "/after") return (void)exchange.reply(200, {}, "fresh");
    streamLargeBody(exchange, 64ull << 20, sent);
  });
  {
    auto answer = client.send(get(server.url("/large")));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    std::array<char, 4096> buffer;
    // One read of at most 4096 bytes proves that the body is under way; the end of the block then
    // destroys the answer with nearly all of the 64 MiB unread.
    ASSERT_GT(answer->read(buffer).value(), 0u);
  }
  EXPECT_TRUE(server.waitForOpenConnections(0, 5s)) << server.openConnections() << " still open";
  // Fewer bytes than the full body shows that streamLargeBody left its loop on a failed send.
  EXPECT_LT(sent.load(), 64ull << 20);

  auto after = client.send(get(server.url("/after")));  // the pooled channel still works
  ASSERT_TRUE(after.has_value()) << after.error();
  EXPECT_EQ(after->readAll().value(), "fresh");
  // One for the dropped transfer and one for "/after", as a connection with unread body bytes on
  // it cannot carry another answer.
  EXPECT_EQ(server.connectionsAccepted(), 2u);
}

TEST_F(HttpClientTest, ASlowReaderHoldsTheServerBack) {
  constexpr std::uint64_t kBodySize = 256ull << 20;
  std::atomic<std::uint64_t> sent{0};
  ScriptedServer server(
      [&sent](ScriptedExchange& exchange) { streamLargeBody(exchange, kBodySize, sent); });
  auto answer = client.send(get(server.url("/huge")));
  ASSERT_TRUE(answer.has_value()) << answer.error();

  // 64 KiB a round; a read may return less than the buffer holds, so count bytes, not reads.
  std::array<char, 1024> buffer;
  std::uint64_t received = 0;
  // The five rounds take about 320 KiB of the 256 MiB in roughly half a second. A client that went
  // on receiving regardless of its reader could let far more than the 32 MiB allowed below through
  // in that time.
  for (std::uint64_t round = 1; round <= 5; ++round) {
    while (received < round * 64 * 1024) {
      const std::size_t count = answer->read(buffer).value();
      ASSERT_GT(count, 0u) << "the body ended after " << received << " bytes";
      received += count;
    }
    std::this_thread::sleep_for(100ms);
  }
  // What the kernel's socket buffers and the client's bounded buffer hold, and no more.
  EXPECT_LT(sent.load(), 32ull << 20) << "the server got " << sent.load() << " bytes out";
}

TEST_F(HttpClientTest, AStopEndsAnExchangeAtOnceWhetherItAwaitsTheHeadOrTheBody) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    if (exchange.request().path == "/body") {
      exchange.sendHead(200, {{"Content-Length", "100"}});
      exchange.sendBody("half");
    }
    exchange.wait(30s);  // then nothing, the connection open
  });
  for (const std::string path : {"/head", "/body"}) {
    SCOPED_TRACE(path);
    std::stop_source stop;
    Clock::time_point stoppedAt;
    // Well inside the client's one-second poll: only a wake-up ends it promptly.
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      // Taken before the stop is requested, so the measured span covers the whole wake-up.
      stoppedAt = Clock::now();
      stop.request_stop();
    });
    HttpRequest request = get(server.url(path));
    request.stop = stop.get_token();
    auto answer = client.fetch(request);
    Clock::time_point ended;
    // On "/head" the stop arrives while fetch is still waiting, so fetch itself fails. On "/body"
    // fetch has returned by then, the first read gives the 4 bytes of "half", and the second read
    // is the one cut off.
    if (path == "/head") {
      ended = Clock::now();
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().kind, HttpFailure::stopped);
      EXPECT_EQ(answer.error().text, kExchangeStopped);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      std::array<char, 64> buffer{};
      ASSERT_EQ(answer->read(buffer).value_or(0), 4u);
      const auto rest = answer->read(buffer);
      ended = Clock::now();
      ASSERT_FALSE(rest.has_value());
      EXPECT_EQ(rest.error(), kExchangeStopped);
      EXPECT_EQ(answer->failure(), HttpFailure::stopped);
    }
    // The join has to come before stoppedAt is read: the other thread writes it, and it is a plain
    // variable without a lock.
    stopper.join();
    EXPECT_LT(ended - stoppedAt, 500ms);
  }
  // Asked to stop before it starts: it fails at once.
  std::stop_source stopped;
  // The token reports a stop before fetch is even called, so no later wake-up can be relied on;
  // the client has to look at the token itself.
  stopped.request_stop();
  HttpRequest request = get(server.url("/head"));
  request.stop = stopped.get_token();
  const auto started = Clock::now();
  const auto answer = client.fetch(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, HttpFailure::stopped);
  EXPECT_LT(Clock::now() - started, 500ms);
}

TEST_F(HttpClientTest, AFailureTellsWhetherAnotherTryCouldMeetADifferentFate) {
  ScriptedServer server([](ScriptedExchange& exchange) {
    if (exchange.request().path == "/cut") {
      exchange.sendHead(200, {{"Content-Length", "1000"}});
      exchange.sendBody("only this");
    }
    exchange.dropConnection();  // "/dropped": before any answer
  });
  struct Case {
    std::string address;
    HttpFailure kind;
  };
  // The first two fail on the network, where another try may go better. The last two fail because
  // of the address itself, an unsupported scheme and a line break in the path, and would do so
  // every time.
  const std::vector<Case> cases = {
      {"http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/",
       HttpFailure::connection},
      {server.url("/dropped"), HttpFailure::connection},
      {"ftp://127.0.0.1:21/x", HttpFailure::other},
      {"http://127.0.0.1:1/a\nb", HttpFailure::other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto answer = client.fetch(get(c.address));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().kind, c.kind) << answer.error().text;
    EXPECT_FALSE(answer.error().text.empty());
  }
  // Here the head has arrived, so fetch succeeds. The failure appears only while the body is read,
  // and its kind is then asked of the answer instead of the fetch result.
  auto cut = client.fetch(get(server.url("/cut")));
  ASSERT_TRUE(cut.has_value()) << cut.error().text;
  EXPECT_FALSE(cut->readAll().has_value());
  EXPECT_EQ(cut->failure(), HttpFailure::connection);
}

}  // namespace
}  // namespace fennex::net

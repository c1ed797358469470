// The loopback server's exchanges: routing, request fields, answer framing and streaming, bad
// input, and the port probe. Shutdown and lifetime are in http_server_shutdown_test.cpp.

#include "net/http_server.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "net/ipv6_loopback.hpp"
#include "server_test_client.hpp"
#include "support/available_port.hpp"
#include "support/header_values.hpp"
#include "support/loopback_socket.hpp"

namespace fennex::net {
namespace {

using namespace std::chrono_literals;
using namespace std::string_view_literals;
using testing::getRequest;
using testing::RawClient;
using testing::RunningServer;

// Answers with what the handler saw, one line each.
void echoRequest(const ServerRequest& request, ResponseWriter& writer) {
  // The query is passed on undecoded and without its "?", so "a%2Bb" or "+" changed on the way
  // would show in the body.
  writer.write(request.method + "\n" + request.path + "\n" + request.rawQuery + "\n");
}

TEST(HttpServerRouting, ExactPathsForAnyMethodAndNotFoundForTheRest) {
  Router router;
  router.handle("/videoProxy", echoRequest);
  RunningServer server(std::move(router));

  struct Case {
    std::string request;
    int status;
    std::string body;
  };
  // The last case shows the order of the steps: the query is split off before decoding. "%3F"
  // therefore becomes a "?" inside the path, "/videoProxy?link=1", which matches no route.
  const std::vector<Case> cases = {
      {getRequest("/videoProxy"), 200, "GET\n/videoProxy\n\n"},
      {getRequest("/videoProxy?link=a%2Bb&x=+&y"), 200, "GET\n/videoProxy\nlink=a%2Bb&x=+&y\n"},
      {"POST /videoProxy?q HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 200,
       "POST\n/videoProxy\nq\n"},
      {"OPTIONS /videoProxy HTTP/1.1\r\nHost: h\r\n\r\n", 200, "OPTIONS\n/videoProxy\n\n"},
      {"HEAD /videoProxy/ HTTP/1.1\r\nHost: h\r\n\r\n", 404, ""},
      // The path is matched after percent-decoding.
      {getRequest("/video%50roxy?a=1"), 200, "GET\n/videoProxy\na=1\n"},
      // Absolute form, as sent to a proxy.
      {"GET http://127.0.0.1:1/videoProxy?z HTTP/1.1\r\nHost: h\r\n\r\n", 200,
       "GET\n/videoProxy\nz\n"},
      {getRequest("/videoProxy/"), 404, "404 page not found\n"},
      {getRequest("/videoproxy"), 404, "404 page not found\n"},
      {getRequest("/videoProxy/x"), 404, "404 page not found\n"},
      {getRequest("/"), 404, "404 page not found\n"},
      {getRequest("/videoProxy%3Flink=1"), 404, "404 page not found\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    // A connection for each case, so a wrongly framed answer cannot spoil the next one.
    RawClient client(server.port());
    ASSERT_TRUE(client.send(c.request));
    // An answer to HEAD ends after its header block even if it declares a length, so the reader
    // must be told not to wait for a body.
    auto response = client.readResponse(5000ms, c.request.starts_with("HEAD"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    if (c.status == 404) {
      EXPECT_EQ(response->header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(response->header("X-Content-Type-Options"), "nosniff");
    }
  }
}

// The plain-text answer handlers give for their own errors: any status, the line and a line
// break, framed by its length, next to what the handler had already set.
TEST(HttpServerRouting, PlainTextAnswersCarryTheirStatusAndLine) {
  struct Case {
    std::string path;
    int status;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"/refused", 502, "upstream: connection refused"},
      {"/unsupported", 400, "unsupported link \"ftp://x\""},
      {"/silent", 503, ""},
  };
  Router router;
  for (const auto& c : cases) {
    // Each handler holds its own copy of the case and so does not depend on the loop variable when
    // it runs later on a server thread.
    router.handle(c.path, [c](const ServerRequest&, ResponseWriter& writer) {
      // Set before the helper is called, to show that writePlainText adds its own fields without
      // dropping those already there.
      writer.header().set("Cache-Control", "no-store");
      writePlainText(writer, c.status, c.line);
    });
  }
  RunningServer server(std::move(router));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    RawClient client(server.port());
    ASSERT_TRUE(client.send(getRequest(c.path)));
    auto response = client.readResponse(5000ms);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.line + "\n");
    // The line break counts too: the empty line of "/silent" gives the body "\n" and a length of
    // 1.
    EXPECT_EQ(response->header("Content-Length"), std::to_string(c.line.size() + 1));
    EXPECT_FALSE(response->hasHeader("Transfer-Encoding"));
    EXPECT_EQ(response->header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(response->header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response->header("Cache-Control"), "no-store");
  }
}

// The handler copies each request into `seen` and writes nothing. The checks wait until both
// answers have been read, so both copies are there by then.
TEST(HttpServerRequest, HandlerSeesHeadersBodyAndPeer) {
  std::mutex mutex;
  std::vector<ServerRequest> seen;
  Router router;
  router.handle("/r", [&](const ServerRequest& request, ResponseWriter&) {
    // Handlers run on the server's threads, while the test reads `seen` on its own.
    std::lock_guard lock(mutex);
    seen.push_back(request);
  });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  ASSERT_TRUE(
      client.send("PUT /r HTTP/1.1\r\nHost: here\r\nRange: bytes=0-\r\nX-Twice: 1\r\nx-twice: 2\r\n"
                  "Content-Length: 5\r\n\r\nhello"));
  ASSERT_TRUE(client.readResponse());
  // A chunked body is decoded; with Expect the client waits for "100 Continue" before sending it.
  ASSERT_TRUE(
      client.send("POST /r HTTP/1.1\r\nHost: here\r\nTransfer-Encoding: chunked\r\n"
                  "Expect: 100-continue\r\n\r\n"));
  std::string interim;
  ASSERT_TRUE(client.readUntilContains("HTTP/1.1 100 Continue\r\n\r\n", interim, 5000ms));
  // Chunks of 3 and 2 bytes, then the zero chunk that ends the body. The handler must see "abcde"
  // with the sizes and line breaks gone.
  ASSERT_TRUE(client.send("3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n"));
  ASSERT_TRUE(client.readResponse());

  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "PUT");
  EXPECT_EQ(seen[0].target, "/r");
  EXPECT_EQ(testing::headerValue(seen[0].headers, "range"), "bytes=0-");
  // The field was sent as "X-Twice" and "x-twice" and is looked up in a third spelling. Both
  // values must come back, in the order sent.
  EXPECT_EQ(test::headerValues(seen[0].headers, "X-TWICE"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(seen[0].body, "hello");
  EXPECT_TRUE(seen[0].peer.starts_with("127.0.0.1:")) << seen[0].peer;
  // The peer is the client's end of the connection. Reporting the server's own address would pass
  // the check above but not this one.
  EXPECT_NE(seen[0].peer, "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(seen[1].body, "abcde");
}

// The handler counts its calls, so each body tells which call produced it: a request lost,
// repeated or answered out of order would shift the numbers.
TEST(HttpServerKeepAlive, SeveralRequestsOnOneConnectionIncludingPipelined) {
  std::atomic<int> count{0};
  Router router;
  router.handle("/n", [&](const ServerRequest&, ResponseWriter& writer) {
    writer.write(std::to_string(++count));
  });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  ASSERT_TRUE(client.send(getRequest("/n")));
  auto first = client.readResponse();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->keepAlive);
  ASSERT_TRUE(client.send(getRequest("/n")));
  auto second = client.readResponse();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "2");
  // Two requests in one segment: the second waits in the read buffer and is still answered.
  ASSERT_TRUE(client.send(getRequest("/n") + getRequest("/missing")));
  // Answers must come in the order of the requests, although the second one never reaches the
  // handler.
  auto third = client.readResponse();
  auto fourth = client.readResponse();
  ASSERT_TRUE(third && fourth);
  EXPECT_EQ(third->body, "3");
  EXPECT_EQ(fourth->status, 404);
  // "Connection: close" from the client is honoured after the answer.
  ASSERT_TRUE(client.send(getRequest("/n", "Connection: close\r\n")));
  auto last = client.readResponse();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->header("Connection"), "close");
  EXPECT_TRUE(client.closedByServer(2000ms));
}

TEST(HttpServerKeepAlive, EveryOpenConnectionIsServedAtOnceAndThenAgainOneAfterAnother) {
  // More exchanges at once than threads wait in accept(): each handler returns only once all
  // have started, so a server that capped them would never answer.
  constexpr int kAtOnce = 24;
  // Guards `started`. Waiting on the condition gives the mutex up, which is what lets the other
  // handlers in to count themselves.
  std::mutex mutex;
  std::condition_variable allStarted;
  int started = 0;
  Router router;
  router.handle("/together", [&](const ServerRequest&, ResponseWriter& writer) {
    std::unique_lock lock(mutex);
    ++started;
    allStarted.notify_all();
    // The last handler to arrive finds the count at 24 and does not wait at all; its notification
    // wakes the other 23. If some never start, those waiting give up after ten seconds and answer
    // "alone".
    const bool met = allStarted.wait_for(lock, 10s, [&] { return started >= kAtOnce; });
    writer.write(met ? "met" : "alone");
  });
  router.handle("/n", [](const ServerRequest&, ResponseWriter& writer) { writer.write("n"); });
  RunningServer server(std::move(router));

  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kAtOnce; ++i) {
    clients.push_back(std::make_unique<RawClient>(server.port()));
    // All requests go out before any answer is read. Reading the first answer inside this loop
    // would stall, as its handler waits for requests not yet sent.
    ASSERT_TRUE(clients.back()->send(getRequest("/together")));
  }
  for (auto& client : clients) {
    auto answer = client->readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "met");
  }
  clients.clear();
  // The threads that served them take the next connections.
  for (int i = 0; i < 40; ++i) {
    RawClient client(server.port());
    // Asking to close ends each connection with its single answer, so the 40 rounds really are 40
    // connections, more than the 24 open before.
    ASSERT_TRUE(client.send(getRequest("/n", "Connection: close\r\n")));
    auto answer = client.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "n");
  }
}

TEST(HttpServerKeepAlive, HandlerAskingToCloseEndsTheConnectionAfterItsAnswer) {
  Router router;
  router.handle("/bye", [](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("Connection", "close");
    writer.write("bye");
  });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  ASSERT_TRUE(client.send(getRequest("/bye")));
  auto response = client.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "bye");
  EXPECT_FALSE(response->keepAlive);
  EXPECT_TRUE(client.closedByServer(2000ms));
}

TEST(HttpServerStreaming, FlushSendsTheHeaderBlockBeforeAnyBody) {
  // Holds the body back until the client has seen the header block. Had flush() sent nothing, the
  // client's read would give up after three seconds, before the handler's five are over.
  std::binary_semaphore headerSeen{0};
  std::atomic<bool> waitedInVain{false};
  Router router;
  router.handle("/flush", [&](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("X-Early", "yes");
    // A false error code means success.
    EXPECT_FALSE(writer.flush());
    if (!headerSeen.try_acquire_for(5s)) waitedInVain = true;
    writer.write("later");
  });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  ASSERT_TRUE(client.send(getRequest("/flush")));
  std::string seen;
  ASSERT_TRUE(client.readUntilContains("\r\n\r\n", seen, 3000ms));
  EXPECT_TRUE(seen.starts_with("HTTP/1.1 200 OK\r\n")) << seen;
  EXPECT_NE(seen.find("X-Early: yes\r\n"), std::string::npos) << seen;
  headerSeen.release();
  ASSERT_TRUE(client.readUntilContains("0\r\n\r\n", seen, 3000ms));
  EXPECT_FALSE(waitedInVain.load());
  // `seen` keeps what the first read brought, so this spans the end of the header block and the
  // whole body. The flush itself must leave no chunk behind: an empty one would read as the end of
  // the body.
  EXPECT_TRUE(seen.ends_with("\r\n\r\n5\r\nlater\r\n0\r\n\r\n")) << seen;
}

TEST(HttpServerStreaming, ClientSeesEarlyBytesWhileTheHandlerIsStillRunning) {
  std::binary_semaphore firstSeen{0};
  std::atomic<bool> handlerEnded{false};
  std::atomic<bool> waitedInVain{false};
  Router router;
  router.handle("/slow", [&](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("Content-Type", "video/mp4");
    writer.writeHeader(206);
    writer.write("first-part|");
    // Keeps the handler between its two writes. The first part can reach the client only if the
    // server sends it without waiting for the handler to return.
    if (!firstSeen.try_acquire_for(5s)) waitedInVain = true;
    writer.write("second-part");
    handlerEnded = true;
  });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  ASSERT_TRUE(client.send(getRequest("/slow")));
  std::string seen;
  ASSERT_TRUE(client.readUntilContains("first-part|", seen, 3000ms));
  // Certain at this point, because the handler cannot go on until `firstSeen` is released below.
  EXPECT_FALSE(handlerEnded.load());
  EXPECT_NE(seen.find("HTTP/1.1 206 Partial Content\r\n"), std::string::npos);
  EXPECT_NE(seen.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
  firstSeen.release();
  ASSERT_TRUE(client.readUntilContains("0\r\n\r\n", seen, 3000ms));
  EXPECT_FALSE(waitedInVain.load());
  // Chunk sizes are hexadecimal: both parts are 11 bytes long, hence "b". Each write makes one
  // chunk.
  EXPECT_NE(seen.find("\r\nb\r\nfirst-part|\r\nb\r\nsecond-part\r\n0\r\n\r\n"), std::string::npos)
      << seen;
}

// How the answer is framed from what the handler set and wrote.
TEST(HttpServerFraming, LengthChunkedEmptyAndBodylessAnswers) {
  std::mutex mutex;
  std::vector<std::string> writeErrors;  // what write() returned, per case
  // Handlers run on server threads, hence the lock. The cases are sent one after another on one
  // connection, so the results line up in the order of the table.
  auto record = [&](std::error_code error) {
    std::lock_guard lock(mutex);
    writeErrors.push_back(error ? error.message() : "ok");
  };
  Router router;
  // Two writes that add up to the declared 6 bytes: the length is kept and no chunking is used.
  router.handle("/length", [](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("Content-Length", "6");
    writer.write("abc");
    writer.write("def");
  });
  router.handle("/chunked", [](const ServerRequest&, ResponseWriter& writer) {
    writer.write("abc");
    // Must put nothing on the wire. A chunk of size zero ends the body, and "def" would then be
    // taken for the start of the next answer.
    writer.write("");
    writer.write("def");
  });
  router.handle("/nothing", [](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("X-Kind", "empty");
  });
  // A write that would pass the declared length is refused whole, not cut short. The four bytes
  // leave the count untouched, so the three that follow still fit and the body is "abc".
  router.handle("/over", [&](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("Content-Length", "3");
    record(writer.write("abcd"));
    record(writer.write("abc"));
  });
  // A 204 has no body, and the length set by the handler is left out as well.
  router.handle("/no-content", [&](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("Content-Length", "5");
    writer.writeHeader(204);
    record(writer.write("body"));
  });
  // Unlike a 204, a 304 keeps its declared length, which describes the answer the client already
  // has. The body is refused all the same.
  router.handle("/not-modified", [&](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("Content-Length", "7");
    writer.writeHeader(304);
    record(writer.write("body"));
  });
  // A length that is not a number is dropped, and the answer falls back to chunks. The line break
  // in X-Bad must not start a field of its own, which the check for "Injected" below covers.
  router.handle("/bad-length", [](const ServerRequest&, ResponseWriter& writer) {
    writer.header().set("Content-Length", "12abc");
    writer.header().set("X-Bad", "a\r\nInjected: yes");
    writer.header().set("X-Name\r\nInjected", "yes");        // not a field name: left out
    writer.header().set("X-Huge", std::string(70000, 'h'));  // too long for a field: left out
    // The first status wins, so the client gets 418.
    writer.writeHeader(418);
    writer.writeHeader(200);  // ignored
    writer.write("tea");
  });
  RunningServer server(std::move(router));

  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
    std::string contentLength;     // expected header value, "" for none
    std::string transferEncoding;  // expected header value, "" for none
  };
  // The HEAD rows run the same handlers as their GET rows. The declared length 6 is still
  // reported, while the answer of unknown length names neither a length nor chunks.
  const std::vector<Case> cases = {
      {"GET", "/length", 200, "abcdef", "6", ""},
      {"GET", "/chunked", 200, "abcdef", "", "chunked"},
      {"GET", "/nothing", 200, "", "0", ""},
      {"GET", "/over", 200, "abc", "3", ""},
      {"GET", "/no-content", 204, "", "", ""},
      {"GET", "/not-modified", 304, "", "7", ""},
      {"GET", "/bad-length", 418, "tea", "", "chunked"},
      {"HEAD", "/length", 200, "", "6", ""},
      {"HEAD", "/chunked", 200, "", "", ""},
  };
  // All on one connection: a framing fault shows as a broken next answer.
  RawClient client(server.port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    ASSERT_TRUE(client.send(c.method + " " + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Without the HEAD flag the reader would take the declared 6 bytes of "/length" for a body on
    // its way.
    auto response = client.readResponse(5000ms, c.method == "HEAD");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->body, c.body);
    EXPECT_EQ(response->header("Content-Length"), c.contentLength);
    EXPECT_EQ(response->header("Transfer-Encoding"), c.transferEncoding);
    EXPECT_TRUE(response->keepAlive);
    EXPECT_FALSE(response->header("Date").empty());
    EXPECT_FALSE(response->hasHeader("Injected"));
    EXPECT_FALSE(response->hasHeader("X-Huge"));
  }
  std::lock_guard lock(mutex);
  // Two results come from "/over", refused and then accepted, followed by one each from the 204
  // and the 304. The other handlers record nothing.
  const std::string noBody = "http: request method or response status code does not allow body";
  EXPECT_EQ(writeErrors,
            (std::vector<std::string>{"http: wrote more than the declared Content-Length", "ok",
                                      noBody, noBody}));
}

// The current second as RFC 9110's IMF-fixdate, made by the C library's own calendar.
std::string imfFixdate(std::time_t when) {
  // The date takes 29 characters, so 64 are ample. strftime returns 0 when the text does not fit,
  // which would give an empty string. The day and month names follow the C locale, and in the
  // default one they are the English names the format requires.
  std::array<char, 64> text{};
  const std::size_t length =
      std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", std::gmtime(&when));
  return std::string(text.data(), length);
}

// Compares whole strings, so the weekday, the zero padding and the "GMT" are checked along with
// the time.
TEST(HttpServerFraming, DateIsTheCurrentSecondInImfFixdate) {
  Router router;
  router.handle("/", [](const ServerRequest&, ResponseWriter& writer) { writer.write("x"); });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  const std::time_t before = std::time(nullptr);
  ASSERT_TRUE(client.send(getRequest("/")));
  auto response = client.readResponse();
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(response);
  const std::string date = response->header("Date");
  // The answer was made between the two readings; they differ at most at a second's turn.
  EXPECT_TRUE(date == imfFixdate(before) || date == imfFixdate(after))
      << date << " vs " << imfFixdate(before);
}

TEST(HttpServerFraming, DeclaredLengthEndedShortClosesTheConnection) {
  Router router;
  router.handle("/short", [](const ServerRequest&, ResponseWriter& writer) {
    // Only 9 of the 100 promised bytes follow. On a connection kept open the client would take the
    // first 91 bytes of the next answer for the rest of this body, so closing is the only way to
    // show that it was cut short.
    writer.header().set("Content-Length", "100");
    writer.write("only-this");
  });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  ASSERT_TRUE(client.send(getRequest("/short")));
  std::string seen;
  // Looks for the bytes themselves, since a complete answer never arrives here.
  ASSERT_TRUE(client.readUntilContains("only-this", seen, 3000ms));
  EXPECT_NE(seen.find("Content-Length: 100\r\n"), std::string::npos);
  EXPECT_TRUE(client.closedByServer(2000ms));
}

TEST(HttpServerFraming, Http10ClientGetsABodyEndedByTheClose) {
  Router router;
  router.handle("/old",
                [](const ServerRequest&, ResponseWriter& writer) { writer.write("plain"); });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  // HTTP/1.0 needs no Host field and knows no chunks. The handler declares no length either, so
  // only the close can mark the end of the body.
  ASSERT_TRUE(client.send("GET /old HTTP/1.0\r\n\r\n"));
  std::string seen;
  ASSERT_TRUE(client.readUntilContains("plain", seen, 3000ms));
  EXPECT_EQ(seen.find("chunked"), std::string::npos) << seen;
  EXPECT_TRUE(client.closedByServer(2000ms));
}

TEST(HttpServerBadInput, MalformedRequestsGet400AndTheConnectionClosed) {
  std::atomic<int> handled{0};
  Router router;
  router.handle("/x", [&](const ServerRequest&, ResponseWriter&) { ++handled; });
  RunningServer server(std::move(router));

  // The case with chunk size "zz" has a valid header block and fails only while its body is read,
  // which must still happen before the handler runs. The last case needs the "sv" suffix: as a
  // plain C string it would end at the zero byte.
  const std::vector<std::string> requests = {
      "GARBAGE\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: h\r\nNo colon here\r\n\r\n",
      "GET /x HTTP/1.1\r\n\r\n",                        // no Host
      "GET /x HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",  // two Hosts
      "GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /x% HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET x HTTP/1.1\r\nHost: h\r\n\r\n",
      "GET /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n",
      "POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
      "GET /x HTTP/2.0\r\nHost: h\r\n\r\n",
      std::string("GET /x HTTP/1.1\r\nHost: h\0\r\n\r\n"sv),
  };
  for (const auto& request : requests) {
    SCOPED_TRACE(request);
    // The server closes after each of these answers, so every request needs a new connection.
    RawClient client(server.port());
    ASSERT_TRUE(client.send(request));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_EQ(response->header("Connection"), "close");
    EXPECT_TRUE(response->body.starts_with("400 Bad Request")) << response->body;
    EXPECT_TRUE(client.closedByServer(2000ms));
  }
  // Checked before the valid request below, which does reach the handler and raises the count.
  EXPECT_EQ(handled.load(), 0);

  // Neither a crash nor a wedge: the server still answers.
  RawClient after(server.port());
  ASSERT_TRUE(after.send(getRequest("/x")));
  auto response = after.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
}

TEST(HttpServerBadInput, OversizedHeaderGets431AndOversizedBody413) {
  Router router;
  router.handle("/x", [](const ServerRequest& request, ResponseWriter& writer) {
    writer.write(std::to_string(request.body.size()));
  });
  ServerOptions options;
  // The 7000 bytes of filler and the other fields stay below this limit. The body limit is
  // inclusive: 1000 bytes pass and 1001 are refused.
  options.maxHeaderBytes = 8192;
  options.maxBodyBytes = 1000;
  RunningServer server(std::move(router), options);

  // Just inside both limits.
  {
    RawClient client(server.port());
    ASSERT_TRUE(client.send("POST /x HTTP/1.1\r\nHost: h\r\nX-Fill: " + std::string(7000, 'a') +
                            "\r\nContent-Length: 1000\r\n\r\n" + std::string(1000, 'b')));
    auto response = client.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "1000");
  }
  struct Case {
    std::string request;
    int status;
  };
  // The second case declares its 1001 bytes up front. The third declares no length, so its excess
  // shows only in the chunks: 7d0 is hexadecimal for 2000.
  const std::vector<Case> cases = {
      // The client keeps sending a megabyte after the limit: the answer must survive the close.
      {getRequest("/x", "X-Fill: " + std::string(1 << 20, 'a') + "\r\n"), 431},
      {"POST /x HTTP/1.1\r\nHost: h\r\nContent-Length: 1001\r\n\r\n" + std::string(1001, 'b'), 413},
      {"POST /x HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
           std::string("7d0\r\n") + std::string(2000, 'b') + "\r\n0\r\n\r\n",
       413},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    RawClient client(server.port());
    // Sent from a second thread so that the answer can be read while the megabyte is still on its
    // way. The result of send() is ignored, because the server may stop taking bytes before the
    // end.
    std::thread sender([&] { client.send(c.request); });
    auto response = client.readResponse();
    // Must come before the ASSERT: leaving the scope with the thread still joinable would
    // terminate the whole program.
    sender.join();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    EXPECT_EQ(response->header("Connection"), "close");
    // Orderly: a reset could have destroyed the answer before the client read it.
    EXPECT_EQ(client.waitForClose(2000ms), RawClient::Closing::orderly);
  }
}

// The exception must stay within its own exchange. The first client is only required to see the
// connection close, and the second shows that the server is still running.
TEST(HttpServerBadInput, HandlerThatThrowsClosesOnlyItsConnection) {
  Router router;
  router.handle("/throw", [](const ServerRequest&, ResponseWriter&) {
    throw std::runtime_error("handler failure");
  });
  router.handle("/ok", [](const ServerRequest&, ResponseWriter& writer) { writer.write("fine"); });
  RunningServer server(std::move(router));

  RawClient client(server.port());
  ASSERT_TRUE(client.send(getRequest("/throw")));
  EXPECT_TRUE(client.closedByServer(2000ms));
  RawClient other(server.port());
  ASSERT_TRUE(other.send(getRequest("/ok")));
  auto response = other.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "fine");
}

TEST(HttpServerStreaming, WriteFailsOnceTheClientHasGone) {
  std::binary_semaphore handlerDone{0};
  std::atomic<bool> sawError{false};
  std::atomic<long> writes{0};
  Router router;
  router.handle("/endless", [&](const ServerRequest&, ResponseWriter& writer) {
    // Large pieces soon fill the socket buffers, so the handler does not get far ahead of a client
    // that has stopped reading.
    const std::string piece(64 * 1024, 'v');
    auto until = std::chrono::steady_clock::now() + 10s;
    // Ends a handler whose writes never fail. Its ten seconds outlast the eight the test waits, so
    // that fault shows as a failure below and not as a pass.
    while (std::chrono::steady_clock::now() < until) {
      if (writer.write(piece)) {
        sawError = true;
        // Later writes keep failing instead of reviving the connection.
        if (!writer.write("x")) sawError = false;
        break;
      }
      ++writes;
    }
    // Comes after the loop, so it is reached whichever way the loop ends.
    handlerDone.release();
  });
  RunningServer server(std::move(router));

  {
    RawClient client(server.port());
    ASSERT_TRUE(client.send(getRequest("/endless")));
    std::string seen;
    ASSERT_TRUE(client.readUntilContains("vvvv", seen, 3000ms));
  }  // the client closes with unread bytes pending
  ASSERT_TRUE(handlerDone.try_acquire_for(8s));
  EXPECT_TRUE(sawError.load());
  // At least one whole piece was accepted, so the error came in the middle of a stream and not on
  // the first write.
  EXPECT_GT(writes.load(), 0);
}

TEST(AvailablePort, GivesAPortThatCanBeBoundOnBothLoopbackAddresses) {
  const bool ipv6 = ipv6LoopbackAvailable();
  // Both servers go out of scope at the end of each run and give their ports back.
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE(run);
    auto port = test::getAvailablePort();
    ASSERT_GT(port, 0);
    ASSERT_LT(port, 65536);
    // The router is empty because only listening is tested; serve() is never called.
    HttpServer server("127.0.0.1:" + std::to_string(port), Router{});
    EXPECT_TRUE(server.listen());
    EXPECT_EQ(server.port(), port);
    // A machine without IPv6 loopback still runs the IPv4 half. Where both exist, the two servers
    // hold the same port number at the same time, one on each address.
    if (!ipv6) continue;
    HttpServer onIpv6("[::1]:" + std::to_string(port), Router{});
    EXPECT_TRUE(onIpv6.listen());
    EXPECT_EQ(onIpv6.port(), port);
  }
}

// The system picks the port on 127.0.0.1 alone. With many ports held on [::1] by others, some of
// the ones it offers are bound to be taken there: each must be passed over.
TEST(AvailablePort, PassesOverPortsThatAreTakenOnIpv6Loopback) {
  if (!ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  // Keeps its ports for as long as it lives, so it has to stay in scope throughout the loop.
  const test::Ipv6PortsHeld others(1000);
  // About one offer in fifteen collides: a hundred make a miss of the fault unlikely.
  for (int run = 0; run < 100; ++run) {
    // With one offer in fifteen colliding, the chance that none of a hundred does is (14/15)^100,
    // about one in a thousand.
    const auto port = test::getAvailablePort();
    ASSERT_GT(port, 0);
    ASSERT_FALSE(others.contains(port)) << port << " is taken on [::1]";
  }
}

// Linux listens dual-stack by default: an IPv6 listener on the wildcard would then take the port
// from an IPv4 one. The server's IPv6 listeners are IPv6 only, as Windows' are by default.
TEST(HttpServerListen, AnIpv6ListenerLeavesTheIpv4SideOfItsPortToOthers) {
  if (!ipv6LoopbackAvailable()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  HttpServer onIpv4("127.0.0.1:0", Router{});
  // Holds the IPv4 side of the port throughout the loop, so an IPv6 listener that claimed both
  // sides would fail to bind.
  ASSERT_TRUE(onIpv4.listen());
  const std::string port = std::to_string(onIpv4.port());
  // "[::]" is the decisive case, since only the wildcard can cover IPv4 as well. The "[::1]"
  // listener is gone by then, because each server lives for one pass.
  for (const std::string host : {"[::1]", "[::]"}) {
    SCOPED_TRACE(host);
    HttpServer onIpv6(host + ":" + port, Router{});
    EXPECT_TRUE(onIpv6.listen());
  }
}

}  // namespace
}  // namespace fennex::net

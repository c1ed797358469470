// The loopback server's lifetime: graceful stop under a deadline, bind failures, many
// connections at once, and destruction with exchanges still running.

#include <utility>  // before Asio: g++ 12 in C++23 mode needs it

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "net/http_server.hpp"
#include "server_test_client.hpp"

namespace fennex::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::getRequest;
using testing::RawClient;
using testing::RunningServer;

// Answers with the raw query alone, so a test can tie each answer to its own request: "/echo?3"
// gets the body "3".
Router echoRouter() {
  Router router;
  router.handle("/echo", [](const ServerRequest& request, ResponseWriter& writer) {
    writer.write(request.rawQuery);
  });
  return router;
}

TEST(HttpServerShutdown, ReturnsAtOnceWhenEveryConnectionIsIdle) {
  RunningServer server(echoRouter());
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 3; ++i) {
    auto client = std::make_unique<RawClient>(server.port());
    ASSERT_TRUE(client->send(getRequest("/echo?" + std::to_string(i))));
    auto response = client->readResponse();
    ASSERT_TRUE(response);
    // Had the server closed after its answer, this connection would no longer be idle and the
    // shutdown below would have nothing to prove on it.
    ASSERT_TRUE(response->keepAlive);
    clients.push_back(std::move(client));
  }
  // Connected but never sent a byte.
  clients.push_back(std::make_unique<RawClient>(server.port()));
  ASSERT_TRUE(clients.back()->connected());

  auto start = Clock::now();
  // The deadline is six times the bound on the next line, so a shutdown that simply sat out its
  // time would fail there.
  EXPECT_TRUE(server.server().shutdown(Clock::now() + 3s));
  EXPECT_LT(Clock::now() - start, 500ms);
  for (auto& client : clients) EXPECT_TRUE(client->closedByServer(1000ms));
  auto result = server.joinServe();
  EXPECT_TRUE(result) << result.error();
  EXPECT_FALSE(RawClient(server.port()).connected());
}

// The handler blocks between two semaphores: `entered` tells the test that the exchange is
// running, `release` lets it finish. shutdown() runs on a thread of its own because it has to
// block in between.
TEST(HttpServerShutdown, WaitsForAnExchangeInProgressAndRefusesNewConnections) {
  std::binary_semaphore entered{0};
  std::binary_semaphore release{0};
  Router router;
  router.handle("/wait", [&](const ServerRequest&, ResponseWriter& writer) {
    entered.release();
    // The bound keeps a failed test from hanging. On a timeout nothing is written, and the check
    // for "done" fails.
    if (release.try_acquire_for(5s)) writer.write("done");
  });
  RunningServer server(std::move(router));
  RawClient client(server.port());
  ASSERT_TRUE(client.send(getRequest("/wait")));
  // Stopping any earlier could find the request still unread, and the connection would then count
  // as idle.
  ASSERT_TRUE(entered.try_acquire_for(3s));

  std::atomic<bool> returned{false};
  std::atomic<bool> finished{false};
  std::thread stopper([&] {
    // Stored before `returned`, so whoever sees `returned` set also sees the real result.
    finished = server.server().shutdown(Clock::now() + 5s);
    returned = true;
  });
  auto result = server.joinServe();  // the listener stops at once, not after the exchange
  EXPECT_TRUE(result) << result.error();
  EXPECT_FALSE(RawClient(server.port()).connected());
  // Gives a shutdown that wrongly ignores the exchange time to come back and be noticed. The
  // handler is still held by `release`, so a correct one cannot return here.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(returned.load());

  release.release();
  auto response = client.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "done");
  // The handler wrote only after the shutdown had begun, so the answer can still announce that the
  // connection ends with it.
  EXPECT_EQ(response->header("Connection"), "close");
  EXPECT_TRUE(client.closedByServer(1000ms));
  stopper.join();
  EXPECT_TRUE(finished.load());
}

TEST(HttpServerShutdown, GivesUpAtTheDeadlineWhileAStreamIsOpenAndTheDestructorEndsIt) {
  std::atomic<bool> handlerEnded{false};
  std::atomic<bool> writeFailed{false};
  Router router;
  router.handle("/stream", [&](const ServerRequest&, ResponseWriter& writer) {
    auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      // A write returns an error code, true on failure. This is how the handler learns that its
      // connection was cut; otherwise it would go on for ten seconds.
      if (writer.write("tick")) {
        writeFailed = true;
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    handlerEnded = true;
  });
  // Held by pointer so that the test chooses the moment of destruction with reset().
  auto server = std::make_unique<HttpServer>("127.0.0.1:0", std::move(router));
  // Listening before the thread starts makes the port known to the client below, without waiting
  // for serve().
  ASSERT_TRUE(server->listen());
  std::expected<void, std::string> result;
  std::thread listener([&] { result = server->serve(); });

  RawClient client(server->port());
  // No ASSERT from here on: the listener thread must be joined below whatever happens.
  EXPECT_TRUE(client.send(getRequest("/stream")));
  std::string seen;
  // Two chunks in a row, each of size 4, show that the stream is under way and not just begun.
  EXPECT_TRUE(client.readUntilContains("tick\r\n4\r\ntick", seen, 3000ms));

  auto start = Clock::now();
  EXPECT_FALSE(server->shutdown(start + 300ms));
  auto waited = Clock::now() - start;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 1000ms);
  // Joins although shutdown() gave up: the open stream keeps neither the listener nor serve()
  // alive.
  listener.join();
  EXPECT_TRUE(result) << result.error();
  EXPECT_FALSE(handlerEnded.load());  // the stream is still running after the deadline

  start = Clock::now();
  server.reset();
  // The handler would stop by itself only after ten seconds, so an end within two is the
  // destructor's doing.
  EXPECT_LT(Clock::now() - start, 2s);
  // The handler uses the test's locals by reference, so the destructor may return only once the
  // handler has ended.
  EXPECT_TRUE(handlerEnded.load());
  EXPECT_TRUE(writeFailed.load());
  EXPECT_TRUE(client.closedByServer(1000ms));
}

// A shutdown is remembered: the later serve() succeeds without binding, which is why the port
// stays 0.
TEST(HttpServerShutdown, BeforeServeMakesServeReturnAtOnce) {
  HttpServer server("127.0.0.1:0", echoRouter());
  EXPECT_TRUE(server.shutdown(Clock::now() + 1s));
  auto result = server.serve();
  EXPECT_TRUE(result) << result.error();
  EXPECT_EQ(server.port(), 0);
}

TEST(HttpServerServe, ReportsBindFailuresAndBadAddresses) {
  RunningServer holder(echoRouter());
  HttpServer taken("127.0.0.1:" + std::to_string(holder.port()), echoRouter());
  auto result = taken.serve();
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("bind"), std::string::npos) << result.error();
  EXPECT_NE(result.error().find("in use"), std::string::npos) << result.error();

  // Nor can a socket that asks to share the address take the port (Windows grants SO_REUSEADDR
  // that unless the listener holds it exclusively).
  {
    namespace asio = boost::asio;
    asio::io_context io;
    asio::ip::tcp::acceptor sharer(io);
    boost::system::error_code error;
    sharer.open(asio::ip::tcp::v4(), error);
    ASSERT_FALSE(error) << error.message();
    sharer.set_option(asio::socket_base::reuse_address(true), error);
    ASSERT_FALSE(error) << error.message();
    sharer.bind({asio::ip::address_v4::loopback(), holder.port()}, error);
    EXPECT_TRUE(error) << "a second socket bound the server's port";
  }

  // In turn: no port, an address without a port, a port above 65535, and a name in place of a
  // numeric address.
  for (std::string address : {"nonsense", "127.0.0.1", "127.0.0.1:70000", "localhost:80"}) {
    HttpServer bad(address, echoRouter());
    auto outcome = bad.serve();
    ASSERT_FALSE(outcome) << address;
    EXPECT_NE(outcome.error(), "") << address;
  }

  // The holder still serves: the failed bind did not disturb it.
  RawClient client(holder.port());
  ASSERT_TRUE(client.send(getRequest("/echo?still")));
  auto response = client.readResponse();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->body, "still");
}

// Each of the 16 threads sends 20 requests over four connections, opened at r = 0, 5, 10 and 15.
// That makes 320 answers over 64 connections.
TEST(HttpServerServe, ManyConnectionsAtOnceAllAnswered) {
  RunningServer server(echoRouter());
  constexpr int kClients = 16;
  constexpr int kRequests = 20;
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      // A fresh connection every fifth request, so finished connections are reaped on the way.
      std::unique_ptr<RawClient> client;
      for (int r = 0; r < kRequests; ++r) {
        if (r % 5 == 0) client = std::make_unique<RawClient>(server.port());
        // Unique to thread and request, as in "3-7", so an answer delivered to the wrong
        // connection is not counted.
        std::string query = std::to_string(c) + "-" + std::to_string(r);
        // Giving up here leaves the thread's remaining requests uncounted, so the total below
        // falls short and the test fails.
        if (!client->send(getRequest("/echo?" + query))) return;
        auto response = client->readResponse();
        if (response && response->body == query) ++answered;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered.load(), kClients * kRequests);
}

}  // namespace
}  // namespace fennex::net

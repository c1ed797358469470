// HTTPS against the scripted server: Linux only, since its TLS side and the throw-away authority
// are made with OpenSSL, which the Windows build does not have.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.hpp"
#include "support/scripted_server.hpp"
#include "support/test_tls.hpp"

namespace fennex::net {
namespace {

using test::ScriptedExchange;
using test::ScriptedServer;

// No authority file is set here, so a client with these settings cannot verify the scripted
// server's certificate; the refusal in the TLS test rests on that.
HttpClientSettings loopbackSettings() {
  return {.noProxy = "127.0.0.1,localhost"};
}

HttpRequest get(std::string url) {
  return {.url = std::move(url)};
}

TEST(HttpClientConcurrency, ManyThreadsShareOneClientOverHttpAndHttps) {
  // The reply repeats path and body, so an answer that reaches the wrong thread or a body cut
  // short shows as a mismatch.
  const auto handler = [](ScriptedExchange& exchange) {
    const auto& request = exchange.request();
    exchange.reply(200, {}, request.path + "|" + request.body);
  };
  ScriptedServer plain(handler);
  ScriptedServer secure(handler, {.tls = true});
  // By name, so that lookups go through the shared DNS cache; TLS sessions are shared too.
  const auto localUrl = [](const ScriptedServer& server, const std::string& path) {
    // Cutting the origin just before the address leaves the scheme prefix, so one helper serves
    // both servers.
    return server.origin().substr(0, server.origin().find("127.0.0.1")) +
           "localhost:" + std::to_string(server.port()) + path;
  };
  HttpClient client(
      {.noProxy = "127.0.0.1,localhost", .caFile = test::TestTls::instance().caFile()});

  constexpr int kThreads = 8;
  constexpr int kExchangesPerThread = 20;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the thread runs; the locals taken
    // by reference live until after the joins below.
    threads.emplace_back([&, t] {
      const ScriptedServer& server = t % 2 == 0 ? plain : secure;
      for (int i = 0; i < kExchangesPerThread; ++i) {
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        const bool post = i % 2 == 0;
        HttpRequest request{.method = post ? "POST" : "GET", .url = localUrl(server, path)};
        // The length encodes thread and turn: t = 3, i = 4 gives 1304 bytes. As i stays below 100,
        // no two POST bodies are equally long.
        if (post) request.body = std::string(static_cast<std::size_t>(1000 + t * 100 + i), 'p');
        auto answer = client.send(request);
        // A failed send takes the same type as a failed read, so the check below counts either
        // one, or a wrong echo, as one mismatch.
        const auto body = answer ? answer->readAll() : std::unexpected(answer.error());
        if (!body || *body != path + "|" + request.body) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  const auto requests = plain.requestCount() + secure.requestCount();
  EXPECT_EQ(requests, static_cast<std::size_t>(kThreads * kExchangesPerThread));
  // Idle connections are reused: at most one per channel and server, against 160 exchanges.
  EXPECT_LE(plain.connectionsAccepted() + secure.connectionsAccepted(),
            static_cast<std::size_t>(2 * kThreads));
}

TEST(HttpClientTls, TrustsTheConfiguredAuthorityAndOnlyThat) {
  ScriptedServer server([](ScriptedExchange& exchange) { exchange.reply(200, {}, "secret"); },
                        {.tls = true});
  const std::string localhostUrl = "https://localhost:" + std::to_string(server.port()) + "/x";

  HttpClient trusting(
      {.noProxy = "127.0.0.1,localhost", .caFile = test::TestTls::instance().caFile()});
  for (const auto& url : {server.url("/x"), localhostUrl}) {
    SCOPED_TRACE(url);
    auto answer = trusting.send(get(url));
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->readAll().value(), "secret");
  }

  HttpClient systemTrust(loopbackSettings());
  // The refusal must come from send() itself and name the certificate, so a plain connection
  // failure does not pass.
  const auto refused = systemTrust.send(get(server.url("/x")));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace fennex::net

#include <gtest/gtest.h>

#include <string>

#include "app/parse_client_fixture.hpp"
#include "app/video_proxy_fixture.hpp"
#include "support/scripted_server.hpp"

// HTTPS services and targets: the test authority is made with OpenSSL and the scripted servers
// speak TLS on Linux only (the Windows client trusts the system's store alone).

namespace fennex::parse_client_test {
namespace {

TEST_F(ParseClientTest, TheServiceIsReachedOverHttpsThroughTheTrustedAuthority) {
  ScriptedServer server(service([](ScriptedExchange& x) { x.reply(200, {}, R"({"code":200})"); }),
                        ScriptedServer::Options{.tls = true});
  auto app = started(server.origin());
  EXPECT_TRUE(app->parser.isReady());
  EXPECT_EQ(app->parser.parse("x").code, 200);
  EXPECT_TRUE(ctx_.events().empty());
}

}  // namespace
}  // namespace fennex::parse_client_test

namespace fennex::video_proxy_test {
namespace {

using test::ScriptedExchange;
using test::ScriptedServer;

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

}  // namespace
}  // namespace fennex::video_proxy_test

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "app/app.hpp"
#include "net/http_client.hpp"
#include "support/recording_context.hpp"
#include "support/scripted_server.hpp"
#include "support/test_tls.hpp"

namespace fennex {
namespace {

using test::ScriptedExchange;
using test::ScriptedServer;
using testing::RecordedEvent;
using testing::RecordingContext;

constexpr const char* kFailed = "请求失败,请检查网络连接";

// A private data folder, the shared client set up for loopback servers and the test's authority.
class ParseClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_ = std::filesystem::temp_directory_path() /
            ("fennex-parse-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(data_);
    std::filesystem::create_directories(data_);
    setenv("APPDATA", data_.c_str(), 1);
    net::HttpClient::shared().configure(
        {.noProxy = "127.0.0.1,localhost", .caFile = test::TestTls::instance().caFile()});
  }
  void TearDown() override { std::filesystem::remove_all(data_); }

  void storePlainKey(const std::string& key) {
    std::filesystem::create_directories(data_ / "Fennex");
    std::ofstream(data_ / "Fennex" / "credentials") << key;
  }

  // Serves "/" with 200 and the parse path with `answer`.
  static ScriptedServer::Handler service(std::function<void(ScriptedExchange&)> answer) {
    return [answer](ScriptedExchange& x) {
      if (x.request().path == "/v3/p") return answer(x);
      x.reply(200, {}, "ok");
    };
  }

  std::unique_ptr<App> startApp(const std::string& serviceUrl) {
    auto app = std::make_unique<App>(AppSettings{.serviceUrl = serviceUrl});
    app->startup(ctx_);
    return app;
  }

  std::filesystem::path data_;
  RecordingContext ctx_;
};

TEST_F(ParseClientTest, LinksTravelFormEncodedInTheQueryAndEscapedInTheBodyWithTheStoredKey) {
  struct Case {
    std::string link;
    std::string query;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"https://v.douyin.com/a b&c#d/", "link=https%3A%2F%2Fv.douyin.com%2Fa+b%26c%23d%2F",
       R"({"link":"https://v.douyin.com/a b\u0026c#d/","sign":"key \u003c1\u003e"})"},
      {"看看 这个", "link=%E7%9C%8B%E7%9C%8B+%E8%BF%99%E4%B8%AA",
       R"({"link":"看看 这个","sign":"key \u003c1\u003e"})"},
      {"", "link=", R"({"link":"","sign":"key \u003c1\u003e"})"},
      {"  \n", "link=++%0A", R"({"link":"  \n","sign":"key \u003c1\u003e"})"},
  };
  storePlainKey("key <1>\n");  // a plain-text file, trimmed on reading
  ScriptedServer server(service([](ScriptedExchange& x) {
    x.reply(200, {{"Content-Type", "application/json"}}, R"({"code":200,"data":{"title":"t"}})");
  }));
  auto app = startApp(server.origin());
  for (const auto& c : cases) app->SendHttpRequest(c.link);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].link);
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, "/v3/p");
    EXPECT_EQ(requests[i].query, cases[i].query);
    EXPECT_EQ(requests[i].body, cases[i].body);
    ASSERT_NE(requests[i].header("Content-Type"), nullptr);
    EXPECT_EQ(*requests[i].header("Content-Type"), "application/json");
  }
  EXPECT_TRUE(ctx_.events().empty());
}

TEST_F(ParseClientTest, WithNoKeyStoredTheSignIsEmpty) {
  ScriptedServer server(service([](ScriptedExchange& x) { x.reply(200, {}, R"({"code":200})"); }));
  auto app = startApp(server.origin());
  app->SendHttpRequest("x");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"link":"x","sign":""})");
}

TEST_F(ParseClientTest, AnswersBecomeTheRecordOrTheRightErrorEvent) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::int64_t code;                 // of the returned record
    std::optional<std::string> error;  // the AppError text, when one is expected
  };
  const std::vector<Case> cases = {
      {"refused with 500", 500, R"({"code":500,"message":"服务器错误"})", 0, kFailed},
      {"code 401", 200, R"({"code":401,"message":"API 密钥无效"})", 0, "API 密钥无效"},
      {"code as text", 200, R"({"code":"200","message":"格式不对"})", 0, "格式不对"},
      {"html page", 200, "<html><body>hello</body></html>", 0, ""},
      {"capital keys", 200,
       R"({"CODE":200,"Message":"ok","DATA":{"Title":"标题","PLATFORM":"抖音"}})", 200,
       std::nullopt},
      {"trailing data", 200, R"({"code":200,"data":{"title":"x"}} garbage)", 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingContext ctx;
    ScriptedServer server(service([&](ScriptedExchange& x) { x.reply(c.status, {}, c.body); }));
    App app(AppSettings{.serviceUrl = server.origin()});
    app.startup(ctx);
    Response r = app.SendHttpRequest("https://b23.tv/x");
    EXPECT_EQ(r.code, c.code);
    if (c.error) {
      EXPECT_EQ(ctx.events(), (std::vector<RecordedEvent>{{"AppError", *c.error}}));
      EXPECT_EQ(
          nlohmann::ordered_json(r).dump(),
          R"({"code":0,"message":"","data":{"platform":"","title":"","author":"","cover_url":"","video_urls":null,"image_urls":null}})");
    } else {
      EXPECT_TRUE(ctx.events().empty());
    }
  }
}

TEST_F(ParseClientTest,
       ASuccessfulParseIsReturnedWholeWithLeftOutListsAsNullAndRecordedInTheHistory) {
  ScriptedServer server(service([](ScriptedExchange& x) {
    x.reply(200, {},
            R"({"code":200,"message":"成功","data":{"platform":"抖音","title":"T","author":"A",)"
            R"("cover_url":"http://h/c.jpg","video_urls":["http://h/v.mp4"]}})");
  }));
  auto app = startApp(server.origin());
  Response r = app->SendHttpRequest("https://v.douyin.com/abc/?a=1&b=2");
  EXPECT_EQ(nlohmann::ordered_json(r).dump(),
            R"({"code":200,"message":"成功","data":{"platform":"抖音","title":"T","author":"A",)"
            R"("cover_url":"http://h/c.jpg","video_urls":["http://h/v.mp4"],"image_urls":null}})");
  auto history = app->LoadHistory();
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].url, "https://v.douyin.com/abc/?a=1&b=2");
  EXPECT_TRUE(ctx_.events().empty());
}

TEST_F(ParseClientTest, AnUnreachableServiceOrACallBeforeStartUpFailsWithTheNetworkText) {
  std::string origin;
  {
    ScriptedServer gone([](ScriptedExchange& x) { x.reply(200); });
    origin = gone.origin();
  }
  auto app = startApp(origin);
  EXPECT_EQ(app->SendHttpRequest("x").code, 0);
  EXPECT_FALSE(app->IsReady());

  App notStarted(AppSettings{.serviceUrl = origin});
  EXPECT_EQ(notStarted.SendHttpRequest("x").code, 0);
  EXPECT_FALSE(notStarted.IsReady());
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"AppError", kFailed}}));
}

TEST_F(ParseClientTest, IsReadyFollowsRedirectsAndWantsA200) {
  ScriptedServer server([](ScriptedExchange& x) {
    const auto& p = x.request().path;
    if (p == "/") return (void)x.redirect(302, "/moved");
    if (p == "/moved") return (void)x.reply(200, {}, "ok");
    x.reply(404, {}, "no");
  });
  ScriptedServer missing([](ScriptedExchange& x) {
    if (x.request().path == "/") return (void)x.redirect(301, "/gone");
    x.reply(404, {}, "no");
  });
  EXPECT_TRUE(startApp(server.origin())->IsReady());
  EXPECT_FALSE(startApp(missing.origin())->IsReady());
}

TEST_F(ParseClientTest, TheServiceIsReachedOverHttpsThroughTheTrustedAuthority) {
  ScriptedServer server(service([](ScriptedExchange& x) { x.reply(200, {}, R"({"code":200})"); }),
                        ScriptedServer::Options{.tls = true});
  auto app = startApp(server.origin());
  EXPECT_TRUE(app->IsReady());
  EXPECT_EQ(app->SendHttpRequest("x").code, 200);
  EXPECT_TRUE(ctx_.events().empty());
}

}  // namespace
}  // namespace fennex

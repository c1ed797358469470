/*
 * Exercises the parse client end to end against scripted services: the request it builds from a
 * link and the stored key, how a reply becomes a record or an AppError event, what a success
 * leaves in the history and the library record, and when the service counts as ready. started()
 * publishes the context, loads the key, opens the record and only then sets the service address,
 * so a test that needs a key must store it first. A failed parse returns an empty record with code
 * 0, and the reason travels in the event.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/parse_client_fixture.hpp"

namespace fennex::parse_client_test {
namespace {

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
  // Has to precede started(), which reads the key while setting up.
  storePlainKey("key <1>\n");  // a plain-text file, trimmed on reading
  ScriptedServer server(service([](ScriptedExchange& x) {
    x.reply(200, {{"Content-Type", "application/json"}}, R"({"code":200,"data":{"title":"t"}})");
  }));
  auto app = started(server.origin());
  for (const auto& c : cases) app->parser.parse(c.link);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), cases.size());
  // Requests are matched to rows by position, which holds because the links were parsed one after
  // another.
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

// The sign field is still sent when there is no key, as an empty string rather than left out.
TEST_F(ParseClientTest, WithNoKeyStoredTheSignIsEmpty) {
  ScriptedServer server(service([](ScriptedExchange& x) { x.reply(200, {}, R"({"code":200})"); }));
  auto app = started(server.origin());
  app->parser.parse("x");
  ASSERT_EQ(server.requestCount(), 1u);
  EXPECT_EQ(server.requests()[0].body, R"({"link":"x","sign":""})");
}

// The record's code is 200 or 0: a refusal's own code, such as 401, shows up only in the event
// text, and only when the message is missing or blank. A code sent as text counts as 0, so even
// "200" in quotes is a refusal.
TEST_F(ParseClientTest, AnswersBecomeTheRecordOrTheRightErrorEvent) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    std::int64_t code;                 // of the returned record
    std::optional<std::string> error;  // the AppError text, when one is expected
    bool cutShort = false;             // the body stops short of its declared length
  };
  const std::string unrecognised = "解析服务返回了无法识别的内容";
  const std::vector<Case> cases = {
      {"refused with 500", 500, R"({"code":500,"message":"服务器错误"})", 0, kFailed},
      {"code 401", 200, R"({"code":401,"message":"API 密钥无效"})", 0, "API 密钥无效"},
      {"code as text", 200, R"({"code":"200","message":"格式不对"})", 0, "格式不对"},
      {"message kept as sent", 200, R"({"code":403,"message":" 额度已用完 "})", 0, " 额度已用完 "},
      {"no message", 200, R"({"code":401})", 0, "解析失败 (错误码 401)"},
      {"blank message", 200, R"({"code":500,"message":" \t"})", 0, "解析失败 (错误码 500)"},
      {"null message, code as text", 200, R"({"code":"7","message":null})", 0,
       "解析失败 (错误码 0)"},
      {"html page", 200, "<html><body>hello</body></html>", 0, unrecognised},
      {"a list", 200, R"([{"code":200}])", 0, unrecognised},
      {"empty body", 200, "", 0, unrecognised},
      {"body cut short", 200, R"({"code":200,"data":{"title":"x"}})", 0, kFailed, true},
      {"capital keys", 200,
       R"({"CODE":200,"Message":"ok","DATA":{"Title":"标题","PLATFORM":"抖音"}})", 200,
       std::nullopt},
      {"trailing data", 200, R"({"code":200,"data":{"title":"x"}} garbage)", 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh context for each row, so an event raised by one row cannot satisfy or spoil the
    // check of another.
    RecordingContext ctx;
    ScriptedServer server(service([&](ScriptedExchange& x) {
      if (!c.cutShort) return (void)x.reply(c.status, {}, c.body);
      // Declares 10 bytes more than are sent before the connection drops. The JSON that does
      // arrive is complete and says 200, so the row fails only if the short transfer itself goes
      // unnoticed.
      x.sendHead(c.status, {{"Content-Length", std::to_string(c.body.size() + 10)}});
      x.sendBody(c.body);
      x.dropConnection();
    }));
    // The client is a temporary that is gone after this statement; the reply and the events
    // outlive it in r and ctx.
    Response r = started(server.origin(), ctx)->parser.parse("https://b23.tv/x");
    EXPECT_EQ(r.code, c.code);
    if (c.error) {
      EXPECT_EQ(ctx.events(), (std::vector<RecordedEvent>{{"AppError", *c.error}}));
      // ordered_json keeps the order in which fields were added, so this compares field order as
      // well as values, and null lists as distinct from empty ones.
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
  auto app = started(server.origin());
  Response r = app->parser.parse("https://v.douyin.com/abc/?a=1&b=2");
  EXPECT_EQ(nlohmann::ordered_json(r).dump(),
            R"({"code":200,"message":"成功","data":{"platform":"抖音","title":"T","author":"A",)"
            R"("cover_url":"http://h/c.jpg","video_urls":["http://h/v.mp4"],"image_urls":null}})");
  // Read back through the store, which shows that the link was kept whole, query included.
  auto history = app->store.loadHistory();
  ASSERT_TRUE(history.has_value());
  ASSERT_EQ(history->size(), 1u);
  EXPECT_EQ((*history)[0].url, "https://v.douyin.com/abc/?a=1&b=2");
  EXPECT_TRUE(ctx_.events().empty());
}

TEST_F(ParseClientTest, ASuccessfulParseRecordsItsWorkAndARefusalRecordsNothing) {
  ScriptedServer server(service([](ScriptedExchange& x) {
    // The link is part of the request's query, and plain letters survive form encoding, so the
    // word can be looked for in the raw target.
    const bool refused = x.request().target.find("refused") != std::string::npos;
    x.reply(200, {},
            refused
                ? R"({"code":401,"message":"API 密钥无效"})"
                : R"({"code":200,"data":{"platform":"抖音","author":"小鱼","title":"夏日海边"}})");
  }));
  auto parsing = started(server.origin());
  ASSERT_EQ(parsing->parser.parse("https://v.douyin.com/ok/").code, 200);
  // The service said 401, but the caller sees 0, as for any failed parse.
  ASSERT_EQ(parsing->parser.parse("https://v.douyin.com/refused/").code, 0);

  const std::optional<WorkInfo> work = parsing->record.parsedWorkFor("https://v.douyin.com/ok/");
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->platform, "抖音");
  EXPECT_EQ(work->author, "小鱼");
  EXPECT_EQ(work->title, "夏日海边");
  EXPECT_FALSE(parsing->record.parsedWorkFor("https://v.douyin.com/refused/"));
}

TEST_F(ParseClientTest, AnUnreachableServiceOrACallBeforeStartUpFailsWithTheNetworkText) {
  std::string origin;
  {
    // Lives just long enough to hand out an address; once the block ends nothing answers there.
    ScriptedServer gone([](ScriptedExchange& x) { x.reply(200); });
    origin = gone.origin();
  }
  auto app = started(origin);
  EXPECT_EQ(app->parser.parse("x").code, 0);
  EXPECT_FALSE(app->parser.isReady());

  auto early = notStarted();
  EXPECT_EQ(early->parser.parse("x").code, 0);
  EXPECT_FALSE(early->parser.isReady());
  // One event from two failures: the first client had ctx_ published to it, while the second never
  // had a context and so could not report there.
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"AppError", kFailed}}));
}

// What counts is the status at the end of the redirects: 302 to a page answering 200 is ready, 301
// to one answering 404 is not.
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
  EXPECT_TRUE(started(server.origin())->parser.isReady());
  EXPECT_FALSE(started(missing.origin())->parser.isReady());
}

}  // namespace
}  // namespace fennex::parse_client_test

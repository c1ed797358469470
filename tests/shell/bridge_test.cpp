/*
 * Tests the bridge between page and program without a web view: a test hands it the JSON messages
 * a page would post and reads back the scripts it wants run. Harness joins both ends: messages go
 * in through receive(), operations run on other threads, a wake callback signals output, and
 * waitFor() drains and decodes that output into items. Two steps control the traffic: until the
 * page's hello nothing can be drained, and until openGate() calls and subscriptions are held back.
 * Two further tests check the token written into the page's script and the rule for the page's
 * origin, and need no harness.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "shell/bridge.hpp"
#include "shell/desktop_shell.hpp"

namespace fennex::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The window controls do nothing, except that queryMaximised answers true at once on the caller's
// thread. The window query test relies on that value.
struct NoWindow : WindowControl {
  void minimise() override {}
  void toggleMaximise() override {}
  void queryMaximised(std::function<void(bool)> answer) override { answer(true); }
  void quit() override {}
  void beginMove() override {}
};

// Each method covers one shape of argument or result that the bridge must turn into JSON or an
// error: plain values, an expected without a value, an optional list, a list argument and an
// exception.
struct Sample {
  std::string Echo(const std::string& s) { return s; }
  std::int64_t Add(std::int64_t a, std::int64_t b) { return a + b; }
  std::expected<void, std::string> Check(bool ok) {
    if (ok) return {};
    return std::unexpected(std::string("拒绝"));
  }
  std::optional<std::vector<std::string>> Lists(bool absent) {
    if (absent) return std::nullopt;
    return std::vector<std::string>{"a"};
  }
  std::size_t Count(const std::vector<std::string>& v) { return v.size(); }
  std::string Throws() { throw std::runtime_error("boom"); }
};

// Collects what the bridge delivers to the page, decoded back into items.
class Harness {
 public:
  explicit Harness(std::function<void(std::string_view)> pageSubscribed = {})
      : bridge_(
            OperationTable{operation("Echo", sample_, &Sample::Echo),
                           operation("Add", sample_, &Sample::Add),
                           operation("Check", sample_, &Sample::Check),
                           operation("Lists", sample_, &Sample::Lists),
                           operation("Count", sample_, &Sample::Count),
                           operation("Throws", sample_, &Sample::Throws),
                           Operation{"Slow",
                                     [this](const json& args) -> Outcome {
                                       // args[0] is the delay in milliseconds and args[1] the
                                       // value to send back. The event goes out before the return,
                                       // so it must reach the page ahead of this call's own
                                       // answer.
                                       std::this_thread::sleep_for(
                                           std::chrono::milliseconds(args[0].get<int>()));
                                       bridge_.emit("Progress", args[1]);
                                       return args[1];
                                     }}},
            window_, [this] { wake(); }, std::move(pageSubscribed)) {}

  Bridge& bridge() { return bridge_; }

  // Builds the message a page would post, under the fixed page name "p1" that the tests also use
  // in their hello. It returns without waiting; the answer is found later by its id.
  void call(int id, const std::string& name, json args) {
    bridge_.receive(
        json{{"page", "p1"}, {"id", id}, {"name", name}, {"args", std::move(args)}}.dump());
  }

  // Waits until n items have been delivered and returns them in delivery order.
  std::vector<json> waitFor(std::size_t n) {
    std::unique_lock lock(mutex_);
    // Running out of time is not reported here: after five seconds the caller gets whatever has
    // arrived, so tests check the size before indexing. Items accumulate over the harness's life,
    // so a later waitFor(2) still returns the item an earlier waitFor(1) returned first.
    woken_.wait_for(lock, 5s, [&] {
      drainLocked();
      return delivered_.size() >= n;
    });
    drainLocked();
    return delivered_;
  }

 private:
  void wake() { woken_.notify_all(); }
  // The caller must hold mutex_, which guards delivered_. One script can carry several items and
  // several scripts may be ready, so it drains until the bridge has none left.
  void drainLocked() {
    while (auto script = bridge_.drainScript()) {
      const std::string prefix = "window.__fennexDeliver(";
      // The script is a call with a JSON array as its argument. Cutting the prefix and the last
      // two characters, which close the call, leaves text that json::parse accepts.
      std::string body = script->substr(prefix.size(), script->size() - prefix.size() - 2);
      for (auto& item : json::parse(body)) delivered_.push_back(item);
    }
  }

  Sample sample_;
  NoWindow window_;
  std::mutex mutex_;
  std::condition_variable_any woken_;
  std::vector<json> delivered_;
  // Must stay the last member: its initialiser is given sample_ and window_, and its callbacks use
  // the mutex and condition variable through this. Members are constructed in declaration order,
  // so those have to exist first.
  Bridge bridge_;
};

// Call threads are detached and touch the bridge up to their last step, as in the program, where
// the bridge lives until the process ends: so do the harnesses here.
Harness& newHarness(std::function<void(std::string_view)> pageSubscribed = {}) {
  // The vector is released from its owner so that no destructor runs at exit while a call thread
  // is still working. It holds pointers, so growing it moves no Harness and the references already
  // returned stay valid.
  static auto* kept = std::make_unique<std::vector<std::unique_ptr<Harness>>>().release();
  return *kept->emplace_back(std::make_unique<Harness>(std::move(pageSubscribed)));
}

// Events carry no id and are passed over. A null result means that no answer came, which callers
// must check before reading fields.
json answerFor(const std::vector<json>& items, int id) {
  for (const auto& item : items)
    if (item.contains("id") && item["id"] == id) return item;
  return nullptr;
}

TEST(Bridge, CallsAnswerValuesErrorsAndNullAsTheContractSays) {
  Harness& h = newHarness();
  h.bridge().receive(R"({"page":"p1","hello":true})");
  h.bridge().openGate();
  struct Case {
    std::string name;
    json args;
    json expected;  // {"value": ...} or {"error": ...}
  };
  // A case's position is its call id. An empty success and an absent optional are both expected as
  // a null value, while a null argument to Count is read as an empty list and gives 0. Entries
  // inside a list are numbered from 0 in the error text, but arguments from 1: the number in ["a",
  // 1] is reported as argument 1, entry 1.
  const std::vector<Case> cases = {
      {"Echo", json::array({"链接 & <x>"}), {{"value", "链接 & <x>"}}},
      {"Add", json::array({2, 40}), {{"value", 42}}},
      {"Check", json::array({true}), {{"value", nullptr}}},
      {"Check", json::array({false}), {{"error", "拒绝"}}},
      {"Lists", json::array({true}), {{"value", nullptr}}},
      {"Lists", json::array({false}), {{"value", json::array({"a"})}}},
      {"Count", json::array({nullptr}), {{"value", 0}}},
      {"Echo", json::array(), {{"error", "error parsing arguments: expected 1 argument, got 0"}}},
      {"Add",
       json::array({1}),
       {{"error", "error parsing arguments: expected 2 arguments, got 1"}}},
      {"Add",
       json::array({1, "2"}),
       {{"error", "error parsing arguments: argument 2: expected a whole number, got string"}}},
      {"Add",
       json::array({1, 2.5}),
       {{"error", "error parsing arguments: argument 2: expected a whole number, got number 2.5"}}},
      {"Echo",
       json::array({7}),
       {{"error", "error parsing arguments: argument 1: expected a string, got number"}}},
      {"Count",
       json::array({json::array({"a", 1})}),
       {{"error", "error parsing arguments: argument 1: entry 1: expected a string, got number"}}},
      {"Nope", json::array(), {{"error", "unknown operation: Nope"}}},
      {"Throws", json::array(), {{"error", "internal error in Throws"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i)
    h.call(static_cast<int>(i), cases[i].name, cases[i].args);
  // The calls overlap and may finish in any order, so the answers are matched by id and not by
  // position.
  auto items = h.waitFor(cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name + " " + cases[i].args.dump());
    json got = answerFor(items, static_cast<int>(i));
    ASSERT_FALSE(got.is_null());
    EXPECT_EQ(got["page"], "p1");
    if (cases[i].expected.contains("value")) {
      EXPECT_FALSE(got.contains("error"));
      EXPECT_EQ(got["value"], cases[i].expected["value"]);
    } else {
      EXPECT_EQ(got["error"], cases[i].expected["error"]);
    }
  }
}

TEST(Bridge, OverlappingCallsAnswerInTheOrderTheyFinishAndEventsPrecedeTheirAnswer) {
  Harness& h = newHarness();
  h.bridge().receive(R"({"page":"p1","hello":true})");
  h.bridge().openGate();
  h.call(1, "Slow", json::array({300, "slow"}));
  h.call(2, "Slow", json::array({10, "fast"}));
  // Two calls give four items, an event and an answer each. Call 2 sleeps 10 ms and call 1 300 ms,
  // so both items of call 2 come first although it was made second.
  auto items = h.waitFor(4);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0], (json{{"event", "Progress"}, {"value", "fast"}}));
  EXPECT_EQ(items[1]["id"], 2);
  EXPECT_EQ(items[2], (json{{"event", "Progress"}, {"value", "slow"}}));
  EXPECT_EQ(items[3]["id"], 1);
}

TEST(Bridge, CallsWaitForTheStartupHookAndNothingIsDeliveredBeforeThePageAnnouncesItself) {
  Harness& h = newHarness();
  h.call(1, "Echo", json::array({"x"}));
  // Gives the call time to run if the gate did not hold it.
  std::this_thread::sleep_for(100ms);
  h.bridge().emit("Early", 1);
  EXPECT_FALSE(h.bridge().drainScript().has_value());  // no page yet: scripts would be lost
  h.bridge().receive(R"({"page":"p1","hello":true})");
  // The event emitted before the hello was kept and comes out now. It needs no gate, unlike the
  // call, which was made earlier but arrives second.
  auto items = h.waitFor(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["event"], "Early");  // the call is still held at the gate
  h.bridge().openGate();
  items = h.waitFor(2);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1]["value"], "x");
}

TEST(Bridge, AStartupHookThatThrowsIsReportedAndStillOpensTheGate) {
  struct Unused : Context {
    void emit(std::string_view, nlohmann::ordered_json) override {}
    std::expected<std::string, std::string> saveFileDialog(const SaveDialogOptions&) override {
      return {};
    }
    std::expected<std::string, std::string> chooseFolderDialog(
        const FolderDialogOptions&) override {
      return {};
    }
    std::expected<std::string, std::string> readClipboardText() override { return {}; }
  } context;
  Harness& h = newHarness();
  h.bridge().receive(R"({"page":"p1","hello":true})");
  h.call(1, "Echo", json::array({"x"}));
  ::testing::internal::CaptureStderr();
  // As the shell runs it: the hook on its own thread, then the gate.
  std::thread([&] {
    // The exception has to be caught inside runStartupHook: one that escaped the thread's function
    // would end the process, and the gate would never open. Joining before the captured output is
    // read ensures that the diagnostic has been written.
    runStartupHook([](Context&) { throw std::runtime_error("no keyring"); }, context);
    h.bridge().openGate();
  }).join();
  const std::string diagnostics = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(diagnostics, "start-up hook failed: no keyring\n");
  const auto items = h.waitFor(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["value"], "x");
}

TEST(BridgeScript, CarriesTheProxyTokenOnlyWhenItIsHex) {
  struct Case {
    std::string token;
    std::string written;  // what window.fennex.proxyToken holds
  };
  const Case cases[] = {
      {"00112233445566778899aabbccddeeff", "00112233445566778899aabbccddeeff"},
      {"", ""},
      {"'; alert(1); '", ""},
      {"ABCDEF", ""},  // upper case is not what the program draws
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    const std::string script = bridgeScript(c.token);
    // A refused token must leave an empty string in the script, so the field is still there and
    // the placeholder is gone in every case. The search for "alert" shows that no part of the
    // refused text was copied in.
    EXPECT_NE(script.find("proxyToken: '" + c.written + "',"), std::string::npos);
    EXPECT_EQ(script.find("__FENNEX_PROXY_TOKEN__"), std::string::npos);
    EXPECT_EQ(script.find("alert"), std::string::npos);
  }
}

TEST(Bridge, WindowQueriesAnswerAndMalformedMessagesAreIgnored) {
  Harness& h = newHarness();
  h.bridge().receive(R"({"page":"p1","hello":true})");
  h.bridge().receive("not json");
  h.bridge().receive(R"({"id":1,"name":"Echo","args":["no page"]})");
  // The gate is never opened in this test, so a window query must be answered without waiting for
  // it.
  h.bridge().receive(R"({"page":"p1","id":5,"window":"isMaximised"})");
  auto items = h.waitFor(1);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["id"], 5);
  EXPECT_EQ(items[0]["value"], true);
}

// What the owner of a bridge hears of the page's subscriptions, and on which threads.
struct Subscriptions {
  std::mutex mutex;  // guards both lists
  std::condition_variable heard;
  std::vector<std::string> events;
  std::vector<std::thread::id> threads;

  std::function<void(std::string_view)> listener() {
    return [this](std::string_view event) {
      {
        std::lock_guard lock(mutex);
        events.emplace_back(event);
        threads.push_back(std::this_thread::get_id());
      }
      heard.notify_all();
    };
  }
  // Returns a copy taken under the lock. When the limit passes it returns what was heard so far,
  // which lets a test also show that nothing came within a short limit.
  std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    heard.wait_for(lock, limit, [&] { return events.size() >= count; });
    return events;
  }
};

TEST(Bridge, SubscriptionsReachTheOwnerOffTheUiThreadOnceTheStartupHookHasReturned) {
  // Outlives the test: the bridge's threads are detached.
  static auto* const seen = std::make_unique<Subscriptions>().release();
  Harness& h = newHarness(seen->listener());
  h.bridge().receive(R"({"page":"p1","hello":true})");
  h.bridge().receive(R"({"page":"p1","subscribe":"AppError"})");
  EXPECT_EQ(seen->waitFor(1, 200ms), std::vector<std::string>{})
      << "the start-up hook may still be making what the owner tells";
  h.bridge().openGate();
  ASSERT_EQ(seen->waitFor(1), std::vector<std::string>{"AppError"});

  ::testing::internal::CaptureStderr();
  // A subscription whose name is a number or null gets its own diagnostic, while one without a
  // page counts as a malformed message. The valid subscription sent after them shows that the
  // bridge keeps working.
  h.bridge().receive(R"({"page":"p1","subscribe":5})");
  h.bridge().receive(R"({"page":"p1","subscribe":null})");
  h.bridge().receive(R"({"subscribe":"NoPage"})");
  h.bridge().receive(R"({"page":"p1","subscribe":"AppSuccess"})");
  EXPECT_EQ(seen->waitFor(2), (std::vector<std::string>{"AppError", "AppSuccess"}));
  std::this_thread::sleep_for(100ms);  // a refused message would have been heard by now
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "bridge: ignoring a subscription without an event name\n"
            "bridge: ignoring a subscription without an event name\n"
            "bridge: ignoring a malformed message from the page\n");
  // Taken only after the last seen->waitFor(), which locks the same non-recursive mutex. The
  // test's thread plays the UI thread here, so no listener may have run on it.
  std::lock_guard lock(seen->mutex);
  EXPECT_EQ(seen->events.size(), 2u);
  for (const std::thread::id thread : seen->threads) EXPECT_NE(thread, std::this_thread::get_id());
  EXPECT_TRUE(h.waitFor(0).empty()) << "a subscription is answered with nothing";
}

TEST(PageOrigin, OnlyTheAppsOwnOriginIsAccepted) {
  const std::string origin = kPageOrigin;
  EXPECT_TRUE(isPageOrigin(origin + "/index.html"));
  EXPECT_TRUE(isPageOrigin(origin + "/"));
  // Several of these begin with the right origin, so comparing the prefix alone would accept them:
  // the slash must follow directly. In the "@" case the text before the sign is user information
  // and the host is what comes after it.
  for (const std::string& foreign :
       {origin, origin + ".evil/", origin + "x/a", origin + "@evil.example/", origin + ":8080/",
        std::string("http://localhost/"), "https://" + origin + "/", std::string("about:blank"),
        std::string()})
    EXPECT_FALSE(isPageOrigin(foreign)) << foreign;
}

}  // namespace
}  // namespace fennex::shell

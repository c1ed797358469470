/*
 * Tests Thumbnails directly, without the proxy: one or several threads ask thumbnailOf for
 * addresses on a scripted server, and the server's request count shows which calls led to a fetch.
 * The concurrent tests hold the server's answers back with HeldAnswers, look at the state while
 * the fetches are stuck, then release them and collect the futures. Objects a server handler
 * refers to are declared before the server, so they outlive it.
 */
#include "app/thumbnails.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_client.hpp"
#include "support/scripted_server.hpp"
#include "support/test_files.hpp"

namespace fennex {
namespace {

using namespace std::chrono_literals;
using test::ScriptedExchange;
using test::ScriptedServer;
using Clock = Thumbnails::Clock;

// Read once and kept until the program ends. Initialising a local static is thread-safe, which
// matters where server handlers call this at the same time.
const std::string& jpeg() {
  static const std::string bytes =
      test::contentsOf(std::string(FENNEX_PICTURE_FIXTURES) + "/red-320x200.jpg");
  return bytes;
}

// Answers held until released, counting how many are held at once.
class HeldAnswers {
 public:
  void serve(ScriptedExchange& x) {
    {
      std::unique_lock lock(mutex_);
      ++held_;
      most_ = std::max(most_, held_);
      // Waiting gives up the mutex, so that other answers can enter and be counted. The 20 s cap
      // lets a test that fails before release() come to an end, and it is shorter than the
      // callers' 30 s.
      changed_.wait_for(lock, 20s, [&] { return released_; });
      --held_;
    }
    // Sent outside the lock, so a slow reply holds up neither the other answers nor release().
    x.reply(200, {{"Content-Type", "image/jpeg"}}, jpeg());
  }
  // Final: released_ is not set back, so later answers pass without a wait, as the second fetch in
  // the sharing test does.
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  int most() const {
    std::lock_guard lock(mutex_);
    return most_;
  }

 private:
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  int held_ = 0;
  int most_ = 0;
  bool released_ = false;
};

class ThumbnailsTest : public ::testing::Test {
 protected:
  net::HttpClient client_{test::loopbackClientSettings()};
};

TEST_F(ThumbnailsTest, AsksAsABrowserFollowingRedirectsAndKeepsOnlyWhatItMade) {
  ScriptedServer server([](ScriptedExchange& x) {
    if (x.request().path == "/old") return (void)x.redirect(302, "/new");
    if (x.request().path == "/missing") return (void)x.reply(404, {}, "no");
    x.reply(200, {{"Content-Type", "image/jpeg"}}, jpeg());
  });
  Thumbnails thumbnails(client_, {});
  const auto deadline = [] { return Clock::now() + 30s; };

  const auto first = thumbnails.thumbnailOf(server.url("/old"), deadline());
  ASSERT_TRUE(first.has_value()) << first.error().reason;
  const auto again = thumbnails.thumbnailOf(server.url("/old"), deadline());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->get(), first->get());  // the kept one, not made again
  ASSERT_EQ(server.requestCount(), 2u);   // the redirect and its target, once
  const auto sent = server.requests().back();
  EXPECT_EQ(sent.path, "/new");
  ASSERT_NE(sent.header("User-Agent"), nullptr);
  EXPECT_TRUE(sent.header("User-Agent")->starts_with("Mozilla/5.0 (Windows NT 10.0"));
  ASSERT_NE(sent.header("Referer"), nullptr);
  EXPECT_EQ(*sent.header("Referer"), server.origin() + "/");

  for (int attempt = 0; attempt < 2; ++attempt) {
    const auto missing = thumbnails.thumbnailOf(server.url("/missing"), deadline());
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().kind, ThumbnailError::Kind::fetchFailed);
    EXPECT_EQ(missing.error().reason, "the source answered 404");
  }
  EXPECT_EQ(server.requestCount(), 4u);  // a failure is asked again
}

TEST_F(ThumbnailsTest, CallersAskingForOneAddressAtOnceShareOneFetch) {
  HeldAnswers held;
  ScriptedServer server([&held](ScriptedExchange& x) { held.serve(x); });
  // Nothing is kept: only the shared flight can spare the later callers a fetch.
  Thumbnails thumbnails(client_, {.cacheBytes = 0});
  std::vector<std::future<Thumbnails::Result>> callers;
  for (int i = 0; i < 6; ++i) {
    callers.push_back(std::async(std::launch::async, [&] {
      return thumbnails.thumbnailOf(server.url("/one.jpg"), Clock::now() + 30s);
    }));
  }
  ASSERT_TRUE(server.waitForRequests(1, 10s));
  std::this_thread::sleep_for(300ms);  // the other callers arrive meanwhile
  held.release();
  std::vector<Thumbnails::Result> results;
  // All results are held before they are compared; while they live, equal pointers mean one shared
  // object and not memory used again.
  for (auto& caller : callers) results.push_back(caller.get());
  for (const auto& result : results) {
    ASSERT_TRUE(result.has_value()) << result.error().reason;
    EXPECT_EQ(result->get(), results.front()->get());
  }
  EXPECT_EQ(server.requestCount(), 1u);
  // With nothing kept, a later caller fetches again.
  ASSERT_TRUE(thumbnails.thumbnailOf(server.url("/one.jpg"), Clock::now() + 30s).has_value());
  EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(ThumbnailsTest, AtMostTheSlotsAreMadeAtOnceAndAWaitForOneCountsInTheTimeLimit) {
  HeldAnswers held;
  ScriptedServer server([&held](ScriptedExchange& x) { held.serve(x); });
  Thumbnails thumbnails(client_, {});
  // The counts below rest on this default: of 8 callers, 4 fetch and 4 queue.
  ASSERT_EQ(thumbnails.settings().maxAtOnce, 4u);
  std::vector<std::future<Thumbnails::Result>> callers;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop changes it while the threads run. Different paths
    // keep the callers from sharing a fetch.
    callers.push_back(std::async(std::launch::async, [&, i] {
      return thumbnails.thumbnailOf(server.url("/" + std::to_string(i) + ".jpg"),
                                    Clock::now() + 30s);
    }));
  }
  ASSERT_TRUE(server.waitForRequests(4, 10s));
  std::this_thread::sleep_for(300ms);  // a fifth would have arrived by now
  EXPECT_EQ(server.requestCount(), 4u);

  // A caller whose time runs out while every slot is taken never reaches the source.
  const auto began = Clock::now();
  const auto late = thumbnails.thumbnailOf(server.url("/late.jpg"), began + 200ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().kind, ThumbnailError::Kind::timedOut);
  EXPECT_GE(Clock::now() - began, 200ms);

  held.release();
  for (auto& caller : callers) {
    const auto result = caller.get();
    EXPECT_TRUE(result.has_value()) << result.error().reason;
  }
  EXPECT_EQ(held.most(), 4);
  // The eight callers' paths and no ninth: /late.jpg was not asked for even after slots came free.
  EXPECT_EQ(server.requestCount(), 8u);
}

}  // namespace
}  // namespace fennex

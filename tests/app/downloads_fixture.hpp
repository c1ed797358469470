#pragma once

// The downloads tests' fixture: a media host on 127.0.0.1 whose routes answer, fail, stall or
// hold back, a download folder, a naming setting, work catalog and record of the test's own, and a
// recorder in place of the file manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/browser_request.hpp"
#include "app/context_slot.hpp"
#include "app/data_store.hpp"
#include "app/downloads.hpp"
#include "app/library_record.hpp"
#include "app/media_probe.hpp"
#include "app/work_catalog.hpp"
#include "base/utf8_path.hpp"
#include "net/http_client.hpp"
#include "platform/reveal.hpp"
#include "support/recording_context.hpp"
#include "support/scripted_server.hpp"
#include "support/temp_folder.hpp"
#include "support/test_files.hpp"

namespace fennex::downloads_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedExchange;
using test::ScriptedServer;
using testing::RecordedEvent;
using testing::RecordingContext;

constexpr const char* kBusy = "当前有一个批量下载任务在进行中, 请稍后再试";
constexpr const char* kComplete = "批量下载完成";

using test::contentsOf;
using Clock = std::chrono::steady_clock;

// Tries again after 10 ms and 30 ms instead of 1 s and 3 s.
const DownloadSettings kQuickRetries{.retries = {.delays = {10ms, 30ms}}};

// A DownloadProgress event and when it arrived.
struct FileStateEvent {
  nlohmann::ordered_json value;
  Clock::time_point at;

  std::int64_t row() const { return value["row"].get<std::int64_t>(); }
  std::string state() const { return value["state"].get<std::string>(); }
  std::int64_t received() const { return value["received"].get<std::int64_t>(); }
  std::int64_t total() const { return value["total"].get<std::int64_t>(); }
};

// The shell context of these tests. The per-file events (DownloadProgress) are kept apart, so that
// events() reads as the page's other events, in their order.
class DownloadsContext : public RecordingContext {
 public:
  void emit(std::string_view event, nlohmann::ordered_json value) override {
    if (event != "DownloadProgress") return RecordingContext::emit(event, std::move(value));
    std::lock_guard lock(mutex_);
    fileStates_.push_back({std::move(value), Clock::now()});
  }

  std::vector<FileStateEvent> fileStates() const {
    std::lock_guard lock(mutex_);
    return fileStates_;
  }
  std::vector<FileStateEvent> fileStatesOf(std::int64_t row) const {
    std::vector<FileStateEvent> found;
    for (auto& event : fileStates()) {
      if (event.row() == row) found.push_back(event);
    }
    return found;
  }
  // A row's states in order, a run of "running" told once: {"waiting", "running", "done"}.
  std::vector<std::string> statesOf(std::int64_t row) const {
    std::vector<std::string> states;
    for (const auto& event : fileStatesOf(row)) {
      if (states.empty() || states.back() != event.state() || event.state() != "running") {
        states.push_back(event.state());
      }
    }
    return states;
  }
  bool waitForFileState(std::int64_t row, const std::string& state,
                        std::chrono::milliseconds limit) const {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      for (const auto& event : fileStatesOf(row)) {
        if (event.state() == state) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  mutable std::mutex mutex_;  // guards fileStates_
  std::vector<FileStateEvent> fileStates_;
};

inline std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(utf8FromPath(entry.path().filename()));
  }
  return names;
}

// The values of the progress events, smallest first (transfers end in any order), compared
// exactly: 1 of 3 must be the double that prints as 33.33333333333333.
inline std::vector<double> progressOf(const RecordingContext& ctx) {
  std::vector<double> values;
  for (const auto& event : ctx.eventsNamed("BatchDownloadProgress")) {
    values.push_back(event.value.get<double>());
  }
  std::ranges::sort(values);
  return values;
}

// How a path of the media host answers. Probes are told apart from downloads by their Range
// header and always get the start of the body with the route's status and type, so that a route
// can fail its download alone.
struct Route {
  int status = 200;
  std::string type;
  std::string body;
  // halfThenHold: the head and the first half of the body, then the rest once the test releases
  // the path (a transfer caught mid-body). slowly: the body in 150 pieces 10 ms apart.
  enum class Download {
    whole,
    noAnswer,
    cutShort,
    silent,
    halfThenHold,
    slowly
  } download = Download::whole;
  int failFirst = 0;  // the first this many downloads answer `failStatus` instead
  int failStatus = 503;
  bool browserOnly = false;  // 403 for any request without the browser's User-Agent and Referer
};

// A media host on 127.0.0.1 that also logs when each download starts and ends, and can hold
// chosen downloads back until the test releases them.
class MediaHost {
 public:
  explicit MediaHost(std::map<std::string, Route> routes)
      : routes_(std::move(routes)), server_([this](ScriptedExchange& x) { answer(x); }) {}
  // Held downloads go on, so that the server's connections end.
  ~MediaHost() { releaseAll(); }

  // Changes how a path answers from its next request on.
  void setRoute(const std::string& path, Route route) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(route);
  }

  std::string url(const std::string& path) const { return server_.url(path); }
  const ScriptedServer& server() const { return server_; }

  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_.insert(path);
  }
  void release(const std::string& path) {
    {
      std::lock_guard lock(mutex_);
      held_.erase(path);
    }
    changed_.notify_all();
  }
  void releaseAll() {
    {
      std::lock_guard lock(mutex_);
      held_.clear();
    }
    changed_.notify_all();
  }

  // "start /x" and "end /x" for every download (not probe), in order.
  std::vector<std::string> log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  std::size_t downloadsStarted() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count_if(
        log_, [](const std::string& line) { return line.starts_with("start"); }));
  }
  std::size_t downloadsOf(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::ranges::count(log_, "start " + path));
  }
  bool waitForDownloadsStarted(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] {
      return std::ranges::count_if(log_, [](const std::string& l) {
               return l.starts_with("start");
             }) >= static_cast<std::ptrdiff_t>(count);
    });
  }

 private:
  void answer(ScriptedExchange& x) {
    const std::string path = x.request().path;
    Route route;
    {
      std::lock_guard lock(mutex_);
      const auto found = routes_.find(path);
      if (found == routes_.end()) {
        return (void)x.reply(404, {{"Content-Type", "text/plain"}}, "none");
      }
      route = found->second;
    }
    if (route.browserOnly && !askedAsABrowser(x)) {
      return (void)x.reply(403, {{"Content-Type", "text/html"}}, "<h1>forbidden</h1>");
    }
    const test::ScriptedHeaders headers = {{"Content-Type", route.type}};
    if (x.request().header("Range")) {
      // Closed after the probe, so that each download comes on a connection of its own: curl
      // quietly tries a request again once when a reused connection turns out dead, which would
      // blur the count of tries.
      test::ScriptedHeaders closing = headers;
      closing.emplace_back("Connection", "close");
      return (void)x.reply(route.status, closing, route.body.substr(0, 512));
    }
    int download = 0;
    {
      std::unique_lock lock(mutex_);
      log_.push_back("start " + path);
      download = static_cast<int>(std::ranges::count(log_, "start " + path));
      changed_.notify_all();
      // A held download waits for the test; ten seconds keep a broken test from hanging.
      if (route.download != Route::Download::halfThenHold) waitWhileHeld(lock, path);
    }
    if (download <= route.failFirst) {
      x.reply(route.failStatus, {{"Content-Type", "text/plain"}}, "try later");
    } else {
      switch (route.download) {
        case Route::Download::whole:
          x.reply(route.status, headers, route.body);
          break;
        case Route::Download::noAnswer:
          x.dropConnection();
          break;
        case Route::Download::cutShort: {
          test::ScriptedHeaders declared = headers;
          declared.emplace_back("Content-Length", std::to_string(route.body.size() * 2));
          x.sendHead(route.status, declared);
          x.sendBody(route.body);
          x.dropConnection();
          break;
        }
        case Route::Download::silent: {
          test::ScriptedHeaders declared = headers;
          declared.emplace_back("Content-Length", std::to_string(route.body.size() * 2));
          x.sendHead(route.status, declared);
          x.sendBody(route.body);
          x.wait(30s);  // then nothing, the connection open, until the host stops
          break;
        }
        case Route::Download::halfThenHold: {
          test::ScriptedHeaders declared = headers;
          declared.emplace_back("Content-Length", std::to_string(route.body.size()));
          const std::size_t half = route.body.size() / 2;
          x.sendHead(route.status, declared);
          x.sendBody(std::string_view(route.body).substr(0, half));
          {
            std::unique_lock lock(mutex_);
            log_.push_back("half " + path);
            changed_.notify_all();
            waitWhileHeld(lock, path);
          }
          x.sendBody(std::string_view(route.body).substr(half));
          break;
        }
        case Route::Download::slowly: {
          test::ScriptedHeaders declared = headers;
          declared.emplace_back("Content-Length", std::to_string(route.body.size()));
          x.sendHead(route.status, declared);
          x.sendSlowly(route.body, std::max<std::size_t>(route.body.size() / 150, 1), 10ms);
          break;
        }
      }
    }
    std::lock_guard lock(mutex_);
    log_.push_back("end " + path);
  }

  void waitWhileHeld(std::unique_lock<std::mutex>& lock, const std::string& path) {
    changed_.wait_for(lock, 10s, [&] { return !held_.contains(path); });
  }

  bool askedAsABrowser(const ScriptedExchange& x) const {
    const std::string* agent = x.request().header("User-Agent");
    const std::string* referer = x.request().header("Referer");
    return agent != nullptr && *agent == kBrowserUserAgent && referer != nullptr &&
           *referer == server_.origin() + "/";
  }

  mutable std::mutex mutex_;  // guards routes_, held_ and log_
  std::map<std::string, Route> routes_;
  mutable std::condition_variable changed_;
  std::set<std::string> held_;
  std::vector<std::string> log_;
  ScriptedServer server_;  // last: it calls answer() as soon as it exists
};

const Route kVideo{.type = "video/mp4", .body = std::string(3000, 'v') + "end of video"};
const Route kImage{.type = "image/jpeg", .body = "\xff\xd8\xff\xe0 a picture"};
const Route kNotFound{.status = 404, .type = "text/html", .body = "<h1>not found</h1>"};
const Route kNoAnswer{
    .type = "image/jpeg", .body = "never sent", .download = Route::Download::noAnswer};
const Route kCutShort{
    .type = "video/mp4", .body = std::string(1000, 'c'), .download = Route::Download::cutShort};
const Route kSilent{
    .type = "video/mp4", .body = std::string(1000, 's'), .download = Route::Download::silent};
const Route kHalfThenHeld{.type = "image/jpeg",
                          .body = std::string(200'000, 'h'),
                          .download = Route::Download::halfThenHold};

struct Reveal {
  platform::RevealKind kind;
  fs::path path;
  bool operator==(const Reveal&) const = default;
};

// A download folder, a client of the test's own for loopback servers, and a recorder in place of
// the file manager.
class DownloadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = root_.path() / u8"chosen 下载 folder";
    fs::create_directories(folder_);
    previousReveal_ =
        platform::replaceRevealHandler([this](platform::RevealKind kind, const fs::path& path) {
          std::lock_guard lock(revealMutex_);
          reveals_.push_back({kind, path});
        });
    context_.publish(ctx_);
    fs::create_directories(dataFolder_);
    record_.open();
    downloads_ = downloadsWith(kQuickRetries);
  }

  void TearDown() override {
    downloads_.reset();
    platform::replaceRevealHandler(std::move(previousReveal_));
  }

  // A downloads service over the fixture's client, store and works, retrying as `settings` say.
  std::unique_ptr<Downloads> downloadsWith(DownloadSettings settings,
                                           net::HttpClient* client = nullptr) {
    return std::make_unique<Downloads>(client ? *client : client_, probe_, context_, store_, works_,
                                       record_, std::move(settings));
  }

  // The files of the download folder, and that no ".part" is among them.
  std::set<std::string> savedFiles() const {
    auto names = filesIn(folder_);
    for (const auto& name : names) EXPECT_FALSE(name.ends_with(".part")) << name;
    return names;
  }

  std::vector<Reveal> reveals() {
    std::lock_guard lock(revealMutex_);
    return reveals_;
  }

  // Runs a batch into the download folder.
  void batch(const std::vector<std::string>& links) {
    ctx_.answerFolderDialog(utf8FromPath(folder_));
    downloads_->batchDownloadFiles(links);
  }

  // Events of a finished batch: the completion event is last and comes once.
  void expectCompletedLast() {
    const auto events = ctx_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (RecordedEvent{"BatchDownloadComplete", kComplete}));
    EXPECT_EQ(ctx_.eventsNamed("BatchDownloadComplete").size(), 1u);
  }

  test::TempFolder root_{"fennex-downloads"};
  fs::path folder_;  // the folder the dialogs answer with
  DownloadsContext ctx_;
  net::HttpClient client_{{.noProxy = "127.0.0.1,localhost"}};
  MediaProbe probe_{client_, std::chrono::seconds(30)};
  ContextSlot context_;
  const fs::path dataFolder_ = root_.path() / "data";
  DataStore store_{dataFolder_, context_};
  WorkCatalog works_;
  LibraryRecord record_{dataFolder_};
  std::unique_ptr<Downloads> downloads_;

 private:
  platform::RevealHandler previousReveal_;
  std::mutex revealMutex_;  // guards reveals_
  std::vector<Reveal> reveals_;
};

}  // namespace fennex::downloads_test

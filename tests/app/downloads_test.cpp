#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/context_slot.hpp"
#include "app/downloads.hpp"
#include "app/media_probe.hpp"
#include "net/http_client.hpp"
#include "platform/reveal.hpp"
#include "support/fake_file_manager.hpp"
#include "support/recording_context.hpp"
#include "support/scripted_server.hpp"
#include "support/test_files.hpp"

extern char** environ;

namespace fennex {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScriptedExchange;
using test::ScriptedServer;
using testing::RecordedEvent;
using testing::RecordingContext;

constexpr const char* kBusy = "当前有一个批量下载任务在进行中, 请稍后再试";
constexpr const char* kComplete = "批量下载完成";
// Set in the copies of this program that run the tests needing a process of their own.
constexpr const char* kChildMarker = "FENNEX_DOWNLOADS_CHILD";

using test::contentsOf;

std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The values of the progress events, smallest first (transfers end in any order), compared
// exactly: 1 of 3 must be the double that prints as 33.33333333333333.
std::vector<double> progressOf(const RecordingContext& ctx) {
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
  enum class Download { whole, noAnswer, cutShort, silent } download = Download::whole;
};

// A media host on 127.0.0.1 that also logs when each download starts and ends, and can hold
// chosen downloads back until the test releases them.
class MediaHost {
 public:
  explicit MediaHost(std::map<std::string, Route> routes)
      : routes_(std::move(routes)), server_([this](ScriptedExchange& x) { answer(x); }) {}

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
    const auto found = routes_.find(path);
    if (found == routes_.end()) return (void)x.reply(404, {{"Content-Type", "text/plain"}}, "none");
    const Route& route = found->second;
    const test::ScriptedHeaders headers = {{"Content-Type", route.type}};
    if (x.request().header("Range")) {
      return (void)x.reply(route.status, headers, route.body.substr(0, 512));
    }
    {
      std::unique_lock lock(mutex_);
      log_.push_back("start " + path);
      changed_.notify_all();
      // A held download waits for the test; ten seconds keep a broken test from hanging.
      changed_.wait_for(lock, 10s, [&] { return !held_.contains(path); });
    }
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
    }
    std::lock_guard lock(mutex_);
    log_.push_back("end " + path);
  }

  const std::map<std::string, Route> routes_;
  mutable std::mutex mutex_;  // guards held_ and log_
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
    root_ = fs::temp_directory_path() /
            ("fennex-downloads-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_ = root_ / "chosen folder";
    fs::remove_all(root_);
    fs::create_directories(folder_);
    previousReveal_ =
        platform::replaceRevealHandler([this](platform::RevealKind kind, const fs::path& path) {
          std::lock_guard lock(revealMutex_);
          reveals_.push_back({kind, path});
        });
    context_.publish(ctx_);
    downloads_ = std::make_unique<Downloads>(client_, probe_, context_);
  }

  void TearDown() override {
    downloads_.reset();
    platform::replaceRevealHandler(std::move(previousReveal_));
    fs::remove_all(root_);
  }

  std::vector<Reveal> reveals() {
    std::lock_guard lock(revealMutex_);
    return reveals_;
  }

  // Runs a batch into the download folder.
  void batch(const std::vector<std::string>& links) {
    ctx_.answerFolderDialog(folder_.string());
    downloads_->batchDownloadFiles(links);
  }

  // Events of a finished batch: the completion event is last and comes once.
  void expectCompletedLast() {
    const auto events = ctx_.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (RecordedEvent{"BatchDownloadComplete", kComplete}));
    EXPECT_EQ(ctx_.eventsNamed("BatchDownloadComplete").size(), 1u);
  }

  fs::path root_;
  fs::path folder_;  // the folder the dialogs answer with
  RecordingContext ctx_;
  net::HttpClient client_{{.noProxy = "127.0.0.1,localhost"}};
  MediaProbe probe_{client_, std::chrono::seconds(30)};
  ContextSlot context_;
  std::unique_ptr<Downloads> downloads_;

 private:
  platform::RevealHandler previousReveal_;
  std::mutex revealMutex_;  // guards reveals_
  std::vector<Reveal> reveals_;
};

// ---- single downloads ------------------------------------------------------------------------

TEST_F(DownloadsTest, TheSaveDialogOffersTheNumberedNameWithTheProbedSuffix) {
  struct Case {
    std::string path;
    std::int64_t number;
    std::string name;
  };
  const std::vector<Case> cases = {
      {"/video", 7, "download_007.mp4"},     {"/image", 12, "download_012.jpg"},
      {"/video", 1000, "download_1000.mp4"}, {"/image", 1234, "download_1234.jpg"},
      {"/missing", 1, "download_001.jpg"},  // a probe that cannot tell says image
  };
  MediaHost host({{"/video", kVideo}, {"/image", kImage}, {"/missing", kNotFound}});
  for (const auto& c : cases) {
    ctx_.answerSaveDialog("");
    EXPECT_TRUE(downloads_->downloadFile(host.url(c.path), c.number).has_value());
  }
  const auto requests = ctx_.saveDialogRequests();
  ASSERT_EQ(requests.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(requests[i].defaultFileName, cases[i].name);
    EXPECT_EQ(requests[i].title, "保存文件");
    EXPECT_EQ(requests[i].defaultFolder, "");
    ASSERT_EQ(requests[i].filters.size(), 1u);
    EXPECT_EQ(requests[i].filters[0].displayName, "All Files");
    EXPECT_EQ(requests[i].filters[0].pattern, "*");
    EXPECT_TRUE(requests[i].confirmOverwrite);
  }
}

TEST_F(DownloadsTest, ACancelledOrFailedSaveDialogEndsAfterTheProbeWithoutAWord) {
  MediaHost host({{"/video", kVideo}});
  for (auto answer :
       {testing::DialogAnswer(""), testing::DialogAnswer(std::unexpected("no display"))}) {
    ctx_.answerSaveDialog(answer);
    EXPECT_TRUE(downloads_->downloadFile(host.url("/video"), 1).has_value());
  }
  const auto requests = host.server().requests();
  ASSERT_EQ(requests.size(), 2u);  // the two probes
  for (const auto& request : requests) EXPECT_NE(request.header("Range"), nullptr);
  EXPECT_TRUE(host.log().empty());
  EXPECT_TRUE(ctx_.events().empty());
  EXPECT_TRUE(reveals().empty());
  EXPECT_TRUE(filesIn(folder_).empty());
}

TEST_F(DownloadsTest, ASingleDownloadReplacesTheChosenFileWithTheBodyAndSelectsIt) {
  MediaHost host({{"/video", kVideo}});
  const fs::path target = folder_ / "my \"clip\" 下载 it's #1.mp4";
  std::ofstream(target) << std::string(10'000, 'x');  // longer than the body: truncated
  ::chmod(target.c_str(), 0600);
  ctx_.answerSaveDialog(target.string());

  EXPECT_TRUE(downloads_->downloadFile(host.url("/video"), 3).has_value());

  EXPECT_EQ(contentsOf(target), kVideo.body);
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::selectFile, target}}));
  EXPECT_TRUE(ctx_.events().empty());
}

TEST_F(DownloadsTest, NewFilesGetTheUsualPermissionsLessTheUmask) {
  MediaHost host({{"/image", kImage}});
  const mode_t previous = ::umask(027);
  ctx_.answerSaveDialog((folder_ / "single.jpg").string());
  const bool single = downloads_->downloadFile(host.url("/image"), 1).has_value();
  batch({host.url("/image")});
  ::umask(previous);

  ASSERT_TRUE(single);
  for (const char* name : {"single.jpg", "download_001.jpg"}) {
    SCOPED_TRACE(name);
    struct stat status {};
    ASSERT_EQ(::stat((folder_ / name).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u);
  }
}

TEST_F(DownloadsTest, AFailedSingleDownloadIsReportedAndReturnedAndLeavesNoFile) {
  struct Case {
    std::string path;
    std::string error;  // empty: any text from the client
  };
  const std::vector<Case> cases = {
      {"/missing", "HTTP 404"}, {"/broken", "HTTP 500"}, {"/silent", ""}};
  MediaHost host({{"/missing", kNotFound},
                  {"/broken", {.status = 500, .type = "video/mp4", .body = "oops"}},
                  {"/silent", kNoAnswer}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const fs::path target = folder_ / (c.path.substr(1) + ".bin");
    ctx_.answerSaveDialog(target.string());
    const std::size_t before = ctx_.events().size();

    auto result = downloads_->downloadFile(host.url(c.path), 1);

    ASSERT_FALSE(result.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_FALSE(result.error().empty());
    const auto events = ctx_.events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back(), (RecordedEvent{"AppError", "下载失败: " + result.error()}));
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_TRUE(reveals().empty());
}

TEST_F(DownloadsTest, ASingleFileThatCannotBeCreatedIsReportedWithTheSystemsWords) {
  MediaHost host({{"/video", kVideo}});
  std::ofstream(folder_ / "plain file") << "not a folder";
  const fs::path target = folder_ / "plain file" / "clip.mp4";
  ctx_.answerSaveDialog(target.string());

  auto result = downloads_->downloadFile(host.url("/video"), 1);

  const std::string error = "open " + target.string() + ": not a directory";
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), error);
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"AppError", "文件创建失败: " + error}}));
  EXPECT_TRUE(reveals().empty());
}

TEST_F(DownloadsTest, ABodyCutShortLeavesThePartialFileShownAndReportsTheDownloadFailure) {
  MediaHost host({{"/cut", kCutShort}});
  const fs::path target = folder_ / "cut.mp4";
  ctx_.answerSaveDialog(target.string());

  auto result = downloads_->downloadFile(host.url("/cut"), 1);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(ctx_.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: " + result.error()}}));
  EXPECT_EQ(contentsOf(target), kCutShort.body);
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::selectFile, target}}));
}

// ---- batches ---------------------------------------------------------------------------------

TEST_F(DownloadsTest, ABatchWhoseSecondRequestFailsSavesTheOthersAndReportsEachOutcome) {
  MediaHost host({{"/video", kVideo}, {"/silent", kNoAnswer}, {"/image", kImage}});
  batch({host.url("/video"), host.url("/silent"), host.url("/image")});

  const auto folders = ctx_.folderDialogRequests();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].title, "选择下载目录");
  EXPECT_EQ(folders[0].defaultFolder, "");

  const auto errors = ctx_.eventsNamed("AppError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].value.get<std::string>().starts_with("下载失败: "));
  EXPECT_GT(errors[0].value.get<std::string>().size(), std::string("下载失败: ").size());
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{33.33333333333333, 66.66666666666666}));
  // As the page receives them: the bridge writes events with this same dump.
  std::set<std::string> texts;
  for (const auto& event : ctx_.eventsNamed("BatchDownloadProgress"))
    texts.insert(event.value.dump());
  EXPECT_EQ(texts, (std::set<std::string>{"33.33333333333333", "66.66666666666666"}));
  expectCompletedLast();

  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_001.mp4", "download_003.jpg"}));
  EXPECT_EQ(contentsOf(folder_ / "download_001.mp4"), kVideo.body);
  EXPECT_EQ(contentsOf(folder_ / "download_003.jpg"), kImage.body);
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::openFolder, folder_}}));
}

TEST_F(DownloadsTest, AnErrorStatusInABatchIsAFailureWithNoFileAndNoProgress) {
  MediaHost host({{"/image", kImage}, {"/missing", kNotFound}});
  batch({host.url("/image"), host.url("/missing")});

  EXPECT_EQ(ctx_.eventsNamed("AppError"),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: HTTP 404"}}));
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_001.jpg"}));
}

TEST_F(DownloadsTest, AnErrorFreeBatchEndsAtExactlyOneHundred) {
  MediaHost host({{"/video", kVideo}, {"/image", kImage}});
  batch({host.url("/video"), host.url("/image"), host.url("/image")});

  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{33.33333333333333, 66.66666666666666, 100}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_),
            (std::set<std::string>{"download_001.mp4", "download_002.jpg", "download_003.jpg"}));
}

TEST_F(DownloadsTest, ASecondBatchWhileOneRunsIsTurnedAwayAtOnceAndTheFirstCarriesOn) {
  MediaHost host({{"/video", kVideo}, {"/image", kImage}});
  host.hold("/video");
  std::atomic<bool> firstReturned{false};
  ctx_.answerFolderDialog(folder_.string());
  std::thread first([&] {
    downloads_->batchDownloadFiles({host.url("/video")});
    firstReturned = true;
  });
  ASSERT_TRUE(host.waitForDownloadsStarted(1, 5s));

  downloads_->batchDownloadFiles({host.url("/image")});  // no answer queued: it must not ask

  EXPECT_FALSE(firstReturned.load());
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"AppError", kBusy}}));
  EXPECT_EQ(ctx_.folderDialogRequests().size(), 1u);
  host.releaseAll();
  first.join();
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{100}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_001.mp4"}));

  // Once the first has returned, a new batch runs.
  batch({host.url("/image")});
  EXPECT_EQ(ctx_.eventsNamed("BatchDownloadComplete").size(), 2u);
  EXPECT_TRUE(fs::exists(folder_ / "download_001.jpg"));
}

TEST_F(DownloadsTest, ACancelledOrFailedFolderDialogEndsTheBatchAndFreesItForTheNext) {
  MediaHost host({{"/image", kImage}});
  for (auto answer :
       {testing::DialogAnswer(""), testing::DialogAnswer(std::unexpected("no display"))}) {
    ctx_.answerFolderDialog(answer);
    downloads_->batchDownloadFiles({host.url("/image")});
  }
  EXPECT_TRUE(ctx_.events().empty());
  EXPECT_EQ(host.server().requestCount(), 0u);
  EXPECT_TRUE(reveals().empty());

  batch({host.url("/image")});
  EXPECT_EQ(ctx_.folderDialogRequests().size(), 3u);
  expectCompletedLast();
}

TEST_F(DownloadsTest, AnEmptyListStillAsksForTheFolderThenCompletesAndShowsIt) {
  batch({});
  EXPECT_EQ(ctx_.folderDialogRequests().size(), 1u);
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"BatchDownloadComplete", kComplete}}));
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::openFolder, folder_}}));
}

TEST_F(DownloadsTest, ABatchStartsItsSixthTransferOnlyAfterOneOfTheFirstFiveHasEnded) {
  std::map<std::string, Route> routes;
  std::vector<std::string> links;
  for (int i = 1; i <= 7; ++i) {
    const std::string path = "/media/" + std::to_string(i);
    routes[path] = kImage;
    links.push_back(path);
  }
  MediaHost host(routes);
  for (int i = 1; i <= 5; ++i) host.hold("/media/" + std::to_string(i));
  for (auto& link : links) link = host.url(link);
  ctx_.answerFolderDialog(folder_.string());
  std::thread running([&] { downloads_->batchDownloadFiles(links); });

  ASSERT_TRUE(host.waitForDownloadsStarted(5, 5s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(host.downloadsStarted(), 5u);
  // Nothing of the sixth reaches the server, not even its probe.
  EXPECT_EQ(host.server().requestCount(), 10u);
  host.release("/media/3");
  EXPECT_TRUE(host.waitForDownloadsStarted(6, 5s));
  host.releaseAll();
  running.join();

  const auto log = host.log();
  const auto position = [&](const std::string& line) {
    return std::ranges::find(log, line) - log.begin();
  };
  EXPECT_LT(position("end /media/3"), position("start /media/6"));
  for (int i = 1; i <= 5; ++i) {
    EXPECT_LT(position("start /media/" + std::to_string(i)), position("start /media/6"));
  }
  EXPECT_EQ(ctx_.eventsNamed("BatchDownloadProgress").size(), 7u);
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_).size(), 7u);
}

TEST_F(DownloadsTest, ABatchNeverOverwritesAFileAlreadyInTheFolder) {
  MediaHost host({{"/video", kVideo}, {"/image", kImage}});
  std::ofstream(folder_ / "download_001.mp4") << "first work";
  std::ofstream(folder_ / "download_001 (1).mp4") << "second work";
  std::ofstream(folder_ / "download_002.jpg") << "third work";
  batch({host.url("/video"), host.url("/image")});

  EXPECT_TRUE(ctx_.eventsNamed("AppError").empty());
  EXPECT_EQ(contentsOf(folder_ / "download_001.mp4"), "first work");
  EXPECT_EQ(contentsOf(folder_ / "download_001 (1).mp4"), "second work");
  EXPECT_EQ(contentsOf(folder_ / "download_002.jpg"), "third work");
  EXPECT_EQ(contentsOf(folder_ / "download_001 (2).mp4"), kVideo.body);
  EXPECT_EQ(contentsOf(folder_ / "download_002 (1).jpg"), kImage.body);
}

TEST_F(DownloadsTest, ABatchFileThatCannotBeCreatedIsReportedAndTheBatchCompletes) {
  MediaHost host({{"/image", kImage}});
  const fs::path notAFolder = folder_ / "plain file";
  std::ofstream(notAFolder) << "x";
  ctx_.answerFolderDialog(notAFolder.string());
  downloads_->batchDownloadFiles({host.url("/image")});

  EXPECT_EQ(ctx_.eventsNamed("AppError"),
            (std::vector<RecordedEvent>{
                {"AppError", "文件创建失败: open " + (notAFolder / "download_001.jpg").string() +
                                 ": not a directory"}}));
  EXPECT_TRUE(ctx_.eventsNamed("BatchDownloadProgress").empty());
  expectCompletedLast();
}

TEST_F(DownloadsTest, ABatchBodyCutShortIsADownloadFailureAndItsFileIsRemoved) {
  MediaHost host({{"/cut", kCutShort}, {"/image", kImage}});
  batch({host.url("/cut"), host.url("/image")});

  const auto errors = ctx_.eventsNamed("AppError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].value.get<std::string>().starts_with("下载失败: "));
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_002.jpg"}));
}

TEST_F(DownloadsTest, AHostThatFallsSilentFailsItsTransferAndTheBatchStillCompletes) {
  net::HttpClient impatient({.noProxy = "127.0.0.1,localhost", .stallLimit = 1s});
  Downloads downloads(impatient, probe_, context_);
  MediaHost host({{"/silent", kSilent}, {"/image", kImage}});
  ctx_.answerFolderDialog(folder_.string());
  const auto started = std::chrono::steady_clock::now();
  downloads.batchDownloadFiles({host.url("/silent"), host.url("/image")});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  const auto errors = ctx_.eventsNamed("AppError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].value.get<std::string>().starts_with("下载失败: ")) << errors[0].value;
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_002.jpg"}));

  // The flag was cleared: the next batch runs.
  fs::create_directory(folder_ / "again");
  ctx_.answerFolderDialog((folder_ / "again").string());
  downloads.batchDownloadFiles({host.url("/image")});
  EXPECT_EQ(filesIn(folder_ / "again"), (std::set<std::string>{"download_001.jpg"}));
  EXPECT_EQ(ctx_.eventsNamed("BatchDownloadComplete").size(), 2u);
}

// A shell whose save dialog and progress event fail with an exception, as a broken toolkit or a
// page that has gone might.
class ThrowingContext : public RecordingContext {
 public:
  testing::DialogAnswer saveFileDialog(const SaveDialogOptions&) override {
    throw std::runtime_error("the dialog broke");
  }
  void emit(std::string_view event, nlohmann::ordered_json value) override {
    if (event == "BatchDownloadProgress") throw std::runtime_error("the page went away");
    RecordingContext::emit(event, std::move(value));
  }
};

TEST_F(DownloadsTest, AnExceptionBecomesTheDownloadsErrorAndTheBatchStillCompletes) {
  ThrowingContext throwing;
  ContextSlot slot;
  slot.publish(throwing);
  Downloads downloads(client_, probe_, slot);
  MediaHost host({{"/image", kImage}});

  auto single = downloads.downloadFile(host.url("/image"), 1);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error(), "the dialog broke");
  EXPECT_EQ(throwing.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: the dialog broke"}}));

  throwing.answerFolderDialog(folder_.string());
  downloads.batchDownloadFiles({host.url("/image")});
  EXPECT_EQ(throwing.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: the dialog broke"},
                                        {"AppError", "下载失败: the page went away"},
                                        {"BatchDownloadComplete", kComplete}}));
}

// ---- tests in a process of their own -----------------------------------------------------------

struct ChildRun {
  int status = -1;
  std::string output;
};

// A child still running after this is stuck; it is killed and its output shown.
constexpr int kChildLimitMs = 120'000;

// Runs one of the child-only tests below in a fresh copy of this program; with `sessionBus`,
// under dbus-run-session, which gives it a private session bus and ends that bus with it.
ChildRun runInChild(const std::string& test, bool sessionBus = false) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    // The child must not overwrite the parent's report.
    if (!std::string_view(*entry).starts_with("GTEST_OUTPUT=")) environment.emplace_back(*entry);
  }
  environment.push_back(std::string(kChildMarker) + "=1");
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> words;
  if (sessionBus) words = {"dbus-run-session", "--"};
  words.push_back(fs::read_symlink("/proc/self/exe").string());
  words.push_back("--gtest_filter=DownloadsInAProcessOfTheirOwn." + test);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  ChildRun run;
  if (spawned != 0) {
    ::close(pipe[0]);
    run.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(spawned);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kChildLimitMs);
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{.fd = pipe[0], .events = POLLIN, .revents = 0};
    if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
      ::kill(child, SIGKILL);
      run.output += "\n(killed: still running after " + std::to_string(kChildLimitMs) + " ms)";
      break;
    }
    const ssize_t count = ::read(pipe[0], buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    run.output.append(buffer, static_cast<std::size_t>(count));
  }
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  run.status = status;
  return run;
}

void expectChildPassed(const std::string& test, bool sessionBus = false) {
  const ChildRun run = runInChild(test, sessionBus);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_NE(run.output.find("[       OK ] DownloadsInAProcessOfTheirOwn." + test),
            std::string::npos)
      << run.output;
}

TEST(DownloadsInAProcessOfItsOwn, AWriteThatFailsPartWayIsReported) {
  expectChildPassed("WriteBeyondTheFileSizeLimit");
}

TEST(DownloadsInAProcessOfItsOwn, TheFileManagerIsAskedWithEscapedFileAddresses) {
  expectChildPassed("RevealThroughTheSessionBus", /*sessionBus=*/true);
}

// A file-size limit makes every write past it fail with EFBIG: a disk that fills up half-way.
class WriteBeyondTheFileSizeLimit : public DownloadsTest {
  void TestBody() override {
    constexpr rlim_t kLimit = 64 * 1024;
    ::signal(SIGXFSZ, SIG_IGN);  // report EFBIG instead of ending the process
    const rlimit limit{.rlim_cur = kLimit, .rlim_max = RLIM_INFINITY};
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    const Route big{.type = "video/mp4", .body = std::string(4 * kLimit, 'b')};
    MediaHost host({{"/big", big}, {"/image", kImage}});

    const fs::path single = folder_ / "single.mp4";
    ctx_.answerSaveDialog(single.string());
    auto result = downloads_->downloadFile(host.url("/big"), 1);
    const std::string singleError = "write " + single.string() + ": file too large";
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), singleError);
    EXPECT_EQ(ctx_.events(),
              (std::vector<RecordedEvent>{{"AppError", "写入失败: " + singleError}}));
    EXPECT_EQ(fs::file_size(single), kLimit);  // the partial file stays
    EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::selectFile, single}}));

    fs::create_directory(folder_ / "batch");
    ctx_.answerFolderDialog((folder_ / "batch").string());
    downloads_->batchDownloadFiles({host.url("/big"), host.url("/image")});
    EXPECT_EQ(ctx_.eventsNamed("AppError").back(),
              (RecordedEvent{"AppError", "写入失败: write " +
                                             (folder_ / "batch" / "download_001.mp4").string() +
                                             ": file too large"}));
    EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
    EXPECT_EQ(filesIn(folder_ / "batch"), (std::set<std::string>{"download_002.jpg"}));
  }
};

// ---- a file manager on a private session bus ---------------------------------------------------

std::string pathOfUri(const std::string& uri) {
  gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr);
  std::string result = path ? path : "(not a file address)";
  g_free(path);
  return result;
}

// A file address must carry nothing a reader could take for a separator or mangle.
bool isPlainUri(const std::string& uri) {
  return std::ranges::all_of(uri, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte > 0x20 && byte < 0x7f && c != '"' && c != '#' && c != '?' && c != '\\';
  });
}

// Runs under dbus-run-session: GLib's own test bus forks a watcher, and a fork taken while other
// threads hold the sanitizer's allocator lock leaves that watcher stuck, holding our output open.
class RevealThroughTheSessionBus : public DownloadsTest {
  void TestBody() override {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_NE(address, nullptr) << "no session bus";
    test::FakeFileManager manager(address);
    ASSERT_TRUE(manager.serving());
    platform::replaceRevealHandler({});  // the real file manager this time
    MediaHost host({{"/image", kImage}});
    const fs::path odd = folder_ / "It's a \"quoted\" 文件夹 #2 100%";
    fs::create_directories(odd);
    const fs::path target = odd / "图片 (1).jpg";
    ctx_.answerSaveDialog(target.string());
    ASSERT_TRUE(downloads_->downloadFile(host.url("/image"), 1).has_value());
    ASSERT_TRUE(manager.waitForCalls(1, 10s));
    ctx_.answerFolderDialog(odd.string());
    downloads_->batchDownloadFiles({});
    ASSERT_TRUE(manager.waitForCalls(2, 10s));

    const auto calls = manager.calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].method, "ShowItems");
    EXPECT_EQ(calls[1].method, "ShowFolders");
    const fs::path expected[] = {target, odd};
    for (std::size_t i = 0; i < 2; ++i) {
      SCOPED_TRACE(calls[i].method);
      ASSERT_EQ(calls[i].uris.size(), 1u);
      EXPECT_TRUE(calls[i].uris[0].starts_with("file:///")) << calls[i].uris[0];
      EXPECT_TRUE(isPlainUri(calls[i].uris[0])) << calls[i].uris[0];
      EXPECT_EQ(pathOfUri(calls[i].uris[0]), expected[i].string());
      EXPECT_EQ(calls[i].startupId, "");
    }
  }
};

// Registered only inside the child, so that the ordinary run never meets them.
template <class Test>
void registerChildTest(const char* name) {
  ::testing::RegisterTest("DownloadsInAProcessOfTheirOwn", name, nullptr, nullptr, __FILE__,
                          __LINE__,
                          []() -> ::testing::Test* { return std::make_unique<Test>().release(); });
}

[[maybe_unused]] const bool childTestsRegistered = [] {
  if (std::getenv(kChildMarker) == nullptr) return false;
  registerChildTest<WriteBeyondTheFileSizeLimit>("WriteBeyondTheFileSizeLimit");
  registerChildTest<RevealThroughTheSessionBus>("RevealThroughTheSessionBus");
  return true;
}();

}  // namespace
}  // namespace fennex

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/downloads_fixture.hpp"
#include "support/file_errors.hpp"

namespace fennex::downloads_test {
namespace {

using test::notAFolderError;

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
#ifdef _WIN32
  const fs::path target = folder_ / u8"my 'clip' 下载 it's #1.mp4";  // '"' is no file name letter
#else
  const fs::path target = folder_ / "my \"clip\" 下载 it's #1.mp4";
#endif
  std::ofstream(target) << std::string(10'000, 'x');  // longer than the body: truncated
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ctx_.answerSaveDialog(utf8FromPath(target));

  EXPECT_TRUE(downloads_->downloadFile(host.url("/video"), 3).has_value());

  EXPECT_EQ(contentsOf(target), kVideo.body);
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::selectFile, target}}));
  EXPECT_TRUE(ctx_.events().empty());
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
    ctx_.answerSaveDialog(utf8FromPath(target));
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
  ctx_.answerSaveDialog(utf8FromPath(target));

  auto result = downloads_->downloadFile(host.url("/video"), 1);

  const std::string error = notAFolderError("open", target);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), error);
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"AppError", "文件创建失败: " + error}}));
  EXPECT_TRUE(reveals().empty());
}

TEST_F(DownloadsTest, ABodyCutShortLeavesThePartialFileShownAndReportsTheDownloadFailure) {
  MediaHost host({{"/cut", kCutShort}});
  const fs::path target = folder_ / "cut.mp4";
  ctx_.answerSaveDialog(utf8FromPath(target));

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
  ctx_.answerFolderDialog(utf8FromPath(folder_));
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
  ctx_.answerFolderDialog(utf8FromPath(folder_));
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
  ctx_.answerFolderDialog(utf8FromPath(notAFolder));
  downloads_->batchDownloadFiles({host.url("/image")});

  EXPECT_EQ(ctx_.eventsNamed("AppError"),
            (std::vector<RecordedEvent>{
                {"AppError",
                 "文件创建失败: " + notAFolderError("open", notAFolder / "download_001.jpg")}}));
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
  ctx_.answerFolderDialog(utf8FromPath(folder_));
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
  ctx_.answerFolderDialog(utf8FromPath(folder_ / "again"));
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

  throwing.answerFolderDialog(utf8FromPath(folder_));
  downloads.batchDownloadFiles({host.url("/image")});
  EXPECT_EQ(throwing.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: the dialog broke"},
                                        {"AppError", "下载失败: the page went away"},
                                        {"BatchDownloadComplete", kComplete}}));
}

}  // namespace
}  // namespace fennex::downloads_test

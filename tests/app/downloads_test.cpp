/*
 * Runs single and batch downloads against a local media host and checks what the user would see:
 * events, file states, dialogs, files on disk and revealed folders. A test sets routes on a
 * MediaHost, queues dialog answers in the context, calls the downloads object and reads back what
 * the context and host recorded. An answer has to be queued before the call that uses it. Records
 * add up over a whole test, so later checks count from an earlier size or look at the last entry.
 * To look at a transfer midway, a test holds a route, runs the blocking call on a thread, waits
 * for a visible sign, then releases or cancels before joining.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/downloads_fixture.hpp"
#include "support/file_errors.hpp"
#include "support/loopback_socket.hpp"
#include "support/scoped_env.hpp"

namespace fennex::downloads_test {
namespace {

using test::notAFolderError;

// ---- single downloads ------------------------------------------------------------------------

TEST_F(DownloadsTest, TheSaveDialogOffersTheNumberedNameWithTheProbedSuffix) {
  // The number is padded to three digits and longer ones keep all of theirs: 7 gives 007, 12 gives
  // 012, 1000 stays 1000. The addresses carry no suffix of their own, so the one offered can only
  // come from what the probe learned.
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
    // An empty answer is a cancelled dialog. The call then ends as a success with nothing to save,
    // which lets the loop gather one dialog request per case.
    ctx_.answerSaveDialog("");
    EXPECT_TRUE(downloads_->downloadFile(host.url(c.path), c.number).has_value());
  }
  const auto requests = ctx_.saveDialogRequests();
  // This has to stop the test on a mismatch, because the loop below indexes the requests by the
  // position of the case and would read past the end of a shorter list.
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
  // Cancelling gives an empty path and a dialog that fails gives an error, yet both must end
  // alike: the call returns a value, so the caller has nothing to report.
  for (auto answer :
       {testing::DialogAnswer(""), testing::DialogAnswer(std::unexpected("no display"))}) {
    ctx_.answerSaveDialog(answer);
    EXPECT_TRUE(downloads_->downloadFile(host.url("/video"), 1).has_value());
  }
  const auto requests = host.server().requests();
  // One probe: the address declared a video, so the second probe is answered from the run's record.
  ASSERT_EQ(requests.size(), 1u);
  // A Range header tells a probe from a download here. Together with the empty host log it shows
  // that no transfer was begun before the user had chosen a file.
  for (const auto& request : requests) EXPECT_NE(request.header("Range"), nullptr);
  EXPECT_TRUE(host.log().empty());
  EXPECT_TRUE(ctx_.events().empty());
  EXPECT_TRUE(ctx_.fileStates().empty());
  EXPECT_TRUE(reveals().empty());
  EXPECT_TRUE(filesIn(folder_).empty());
}

TEST_F(DownloadsTest, ASingleDownloadReplacesTheChosenFileWithTheBodyAndSelectsIt) {
  MediaHost host({{"/video", kVideo}});
#ifdef _WIN32
  // The name mixes quotes, spaces, a hash sign and Chinese letters, so it comes through only if
  // the path survives the trip as UTF-8 from the dialog to the file system and on to the reveal
  // call without being altered or cut.
  const fs::path target = folder_ / u8"my 'clip' 下载 it's #1.mp4";  // '"' is no file name letter
#else
  const fs::path target = folder_ / "my \"clip\" 下载 it's #1.mp4";
#endif
  std::ofstream(target) << std::string(10'000, 'x');  // longer than the body: truncated
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  ctx_.answerSaveDialog(utf8FromPath(target));

  EXPECT_TRUE(downloads_->downloadFile(host.url("/video"), 3).has_value());

  EXPECT_EQ(contentsOf(target), kVideo.body);
  // A single download selects the saved file in its folder, where a batch only opens the folder.
  // The comparison is of the whole list, so a second reveal would fail it too.
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::selectFile, target}}));
  EXPECT_TRUE(ctx_.events().empty());
}

TEST_F(DownloadsTest, AFailedSingleDownloadIsReportedAndReturnedAndLeavesNoFile) {
  struct Case {
    std::string path;
    std::string error;  // empty: any text from the client
  };
  // The first two hosts answer with a status, so their text is fixed. The silent one gives no
  // answer at all and the words come from the client, so for it the test only asks that the text
  // is not empty.
  const std::vector<Case> cases = {
      {"/missing", "HTTP 404"}, {"/broken", "HTTP 500"}, {"/silent", ""}};
  MediaHost host({{"/missing", kNotFound},
                  {"/broken", {.status = 500, .type = "video/mp4", .body = "oops"}},
                  {"/silent", kNoAnswer}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // The leading slash has to go: joining a path that starts with one would discard folder_ and
    // aim at the root of the file system. "/missing" becomes "missing.bin" inside the folder.
    const fs::path target = folder_ / (c.path.substr(1) + ".bin");
    ctx_.answerSaveDialog(utf8FromPath(target));
    // Events of the earlier cases are still in the list, so each case expects exactly one more
    // than it found.
    const std::size_t before = ctx_.events().size();

    auto result = downloads_->downloadFile(host.url(c.path), 1);

    ASSERT_FALSE(result.has_value());
    if (!c.error.empty()) {
      EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_FALSE(result.error().empty());
    const auto events = ctx_.events();
    ASSERT_EQ(events.size(), before + 1);
    // The event shows the returned error behind a prefix, while the returned error itself comes
    // without it. For a 404 the caller gets "HTTP 404" and the event adds the words in front.
    EXPECT_EQ(events.back(), (RecordedEvent{"AppError", "下载失败: " + result.error()}));
    EXPECT_FALSE(fs::exists(target));
  }
  EXPECT_TRUE(savedFiles().empty());
  EXPECT_TRUE(reveals().empty());
}

TEST_F(DownloadsTest, ASingleFileThatCannotBeCreatedIsReportedWithTheSystemsWords) {
  MediaHost host({{"/video", kVideo}});
  // A plain file where a folder is needed makes the creation fail whatever rights the test runs
  // with, which taking away write permission would not do for an administrator.
  std::ofstream(folder_ / "plain file") << "not a folder";
  const fs::path target = folder_ / "plain file" / "clip.mp4";
  ctx_.answerSaveDialog(utf8FromPath(target));

  auto result = downloads_->downloadFile(host.url("/video"), 1);

  // The expected text is built for the file the user chose, not for the ".part" name that a
  // transfer is written under until it is whole.
  const std::string error = notAFolderError("open", target);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), error);
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"AppError", "文件创建失败: " + error}}));
  EXPECT_TRUE(reveals().empty());
}

TEST_F(DownloadsTest, ABodyCutShortIsTriedThreeTimesThenReportedLeavingNothingAndShowingNothing) {
  MediaHost host({{"/cut", kCutShort}});
  const fs::path target = folder_ / "cut.mp4";
  ctx_.answerSaveDialog(utf8FromPath(target));

  auto result = downloads_->downloadFile(host.url("/cut"), 1);

  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(ctx_.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: " + result.error()}}));
  // Three downloads are the first try and two repeats. The single event checked above means that
  // the tries in between fail silently and only the last one is reported.
  EXPECT_EQ(host.downloadsOf("/cut"), 3u);
  EXPECT_TRUE(savedFiles().empty());
  EXPECT_TRUE(reveals().empty());
}

// ---- batches ---------------------------------------------------------------------------------

TEST_F(DownloadsTest, ABatchWhoseSecondRequestFailsSavesTheOthersAndReportsEachOutcome) {
  MediaHost host({{"/video", kVideo}, {"/silent", kNoAnswer}, {"/image", kImage}});
  // The silent address sits in the middle so that the test shows a failure stopping neither the
  // row before it nor the one after it.
  batch({host.url("/video"), host.url("/silent"), host.url("/image")});

  const auto folders = ctx_.folderDialogRequests();
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].title, "选择下载目录");
  EXPECT_EQ(folders[0].defaultFolder, "");

  const auto errors = ctx_.eventsNamed("AppError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].value.get<std::string>().starts_with("下载失败: "));
  EXPECT_GT(errors[0].value.get<std::string>().size(), std::string("下载失败: ").size());
  // Only saved files move the progress, so two of three never reach 100. The doubles are compared
  // exactly and depend on dividing first: 1.0 / 3 * 100 gives 33.33333333333333, whereas 100.0 / 3
  // gives 33.333333333333336 and would fail.
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{33.33333333333333, 66.66666666666666}));
  // As the page receives them: the bridge writes events with this same dump.
  std::set<std::string> texts;
  for (const auto& event : ctx_.eventsNamed("BatchDownloadProgress"))
    texts.insert(event.value.dump());
  EXPECT_EQ(texts, (std::set<std::string>{"33.33333333333333", "66.66666666666666"}));
  expectCompletedLast();

  // A file is numbered by its row in the list and not by how many were saved, so the failed second
  // row leaves a gap between 001 and 003.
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
  // One of two rows was saved, 1 / 2 * 100 = 50. The failed row adds no progress event of its own,
  // so completion and not a progress of 100 is what marks the end of a batch.
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_001.jpg"}));
}

TEST_F(DownloadsTest, AnErrorFreeBatchEndsAtExactlyOneHundred) {
  MediaHost host({{"/video", kVideo}, {"/image", kImage}, {"/other", kImage}});
  batch({host.url("/video"), host.url("/image"), host.url("/other")});

  // With three rows saved the last value is 3 / 3 * 100, which is exactly 100 in floating point,
  // so it can be compared without a tolerance.
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{33.33333333333333, 66.66666666666666, 100}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_),
            (std::set<std::string>{"download_001.mp4", "download_002.jpg", "download_003.jpg"}));
}

TEST_F(DownloadsTest, ASecondBatchWhileOneRunsIsTurnedAwayAtOnceAndTheFirstCarriesOn) {
  MediaHost host({{"/video", kVideo}, {"/image", kImage}});
  // Holding the video keeps the first batch inside its transfer, so the second call is sure to
  // overlap it instead of depending on timing.
  host.hold("/video");
  std::atomic<bool> firstReturned{false};
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  std::thread first([&] {
    downloads_->batchDownloadFiles({host.url("/video")});
    firstReturned = true;
  });
  // The second call may only be made once the first batch has begun a transfer. Made earlier, it
  // could get in first, and the wrong one of the two would be turned away.
  ASSERT_TRUE(host.waitForDownloadsStarted(1, 5s));

  downloads_->batchDownloadFiles({host.url("/image")});  // no answer queued: it must not ask

  // The second call is back while the first still runs, so it was refused and not queued behind
  // it. The refusal is an event only, since the call returns nothing that is checked here.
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
  // The completions add up over the test: one from the first batch and one from this. The refused
  // call must not have added one.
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
  // A batch asks for its folder before it sends anything, so a refused dialog leaves the host
  // untouched. A single download probes first, because its dialog needs a suffix to offer.
  EXPECT_EQ(host.server().requestCount(), 0u);
  EXPECT_TRUE(reveals().empty());

  batch({host.url("/image")});
  // Two dialogs were refused above and this batch opened the third. Had either left the batch
  // marked as running, this one would be turned away without a dialog and the count would stay at
  // two.
  EXPECT_EQ(ctx_.folderDialogRequests().size(), 3u);
  expectCompletedLast();
}

TEST_F(DownloadsTest, AnEmptyListStillAsksForTheFolderThenCompletesAndShowsIt) {
  batch({});
  EXPECT_EQ(ctx_.folderDialogRequests().size(), 1u);
  // With no rows there is nothing to count, so no progress is sent. Completion is the only event,
  // and the folder is shown all the same.
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"BatchDownloadComplete", kComplete}}));
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::openFolder, folder_}}));
}

TEST_F(DownloadsTest, ABatchStartsItsSixthTransferOnlyAfterOneOfTheFirstFiveHasEnded) {
  std::map<std::string, Route> routes;
  std::vector<std::string> links;
  // Seven rows are two more than may run at once, so one place coming free lets in the sixth while
  // a further row still has to wait its turn.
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
  // That something does not happen can only be seen by giving it time. A sixth transfer that was
  // wrongly let in would very likely have reached the host within this pause.
  std::this_thread::sleep_for(300ms);
  // Each of the five rows has made two requests by now, a probe and a download, which accounts for
  // the ten counted below.
  EXPECT_EQ(host.downloadsStarted(), 5u);
  // Nothing of the sixth reaches the server, not even its probe.
  EXPECT_EQ(host.server().requestCount(), 10u);
  // The third is let go and not the first, so the sixth row must start when any place comes free,
  // without waiting for the rows to end in order.
  host.release("/media/3");
  EXPECT_TRUE(host.waitForDownloadsStarted(6, 5s));
  host.releaseAll();
  running.join();

  const auto log = host.log();
  // Gives the index of a line in the host's log. A line that is not there gets the size of the
  // log, one past the last index, so it compares as later than all lines that are present.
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
  // Row 1 finds both its plain name and the "(1)" variant taken and must move on to "(2)", while
  // row 2 finds only the plain name taken and gets "(1)". The search for a free name is made for
  // each name by itself.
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
  // The dialog hands back a plain file as the folder. The choice itself is accepted, and the
  // trouble shows only when a row tries to create its file beneath it, so it is reported for the
  // row and not for the batch.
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
  // The cut body is tried several times, but its row counts as one failure with one event.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].value.get<std::string>().starts_with("下载失败: "));
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
  expectCompletedLast();
  // The row that was saved keeps its number 002 though it is the only file, and the exact set also
  // shows that nothing partial of row 1 was left behind.
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_002.jpg"}));
}

TEST_F(DownloadsTest, AHostThatFallsSilentFailsItsTransferAndTheBatchStillCompletes) {
  // This client gives up on a silent connection after one second, so the test does not have to sit
  // through a longer limit. The noProxy setting keeps the requests to the local host from going
  // through a proxy.
  net::HttpClient impatient({.noProxy = "127.0.0.1,localhost", .stallLimit = 1s});
  const auto downloads = downloadsWith(kQuickRetries, &impatient);
  MediaHost host({{"/silent", kSilent}, {"/image", kImage}, {"/next", kImage}});
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  const auto started = std::chrono::steady_clock::now();
  downloads->batchDownloadFiles({host.url("/silent"), host.url("/image")});
  // A stall may pass: it is tried twice more, each try ending within ten seconds.
  EXPECT_EQ(host.downloadsOf("/silent"), 3u);
  // Three tries of at most ten seconds each make up the bound of 30 seconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);

  const auto errors = ctx_.eventsNamed("AppError");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(errors[0].value.get<std::string>().starts_with("下载失败: ")) << errors[0].value;
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
  expectCompletedLast();
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"download_002.jpg"}));

  // The flag was cleared: the next batch runs.
  fs::create_directory(folder_ / "again");
  // A new, empty folder lets the check below name exactly one file, which must then come from this
  // batch and not from the one before.
  ctx_.answerFolderDialog(utf8FromPath(folder_ / "again"));
  downloads->batchDownloadFiles({host.url("/next")});
  EXPECT_EQ(filesIn(folder_ / "again"), (std::set<std::string>{"download_001.jpg"}));
  EXPECT_EQ(ctx_.eventsNamed("BatchDownloadComplete").size(), 2u);
}

// A shell whose save dialog and progress event fail with an exception, as a broken toolkit or a
// page that has gone might.
class ThrowingContext : public DownloadsContext {
 public:
  // Throws before the base class can run, so the context keeps no record of this dialog and uses
  // up no queued answer.
  testing::DialogAnswer saveFileDialog(const SaveDialogOptions&) override {
    throw std::runtime_error("the dialog broke");
  }
  void emit(std::string_view event, nlohmann::ordered_json value) override {
    // Only the progress event breaks. The others go on to the base class, which records them, so
    // the test can still read what the error handling sent.
    if (event == "BatchDownloadProgress") throw std::runtime_error("the page went away");
    DownloadsContext::emit(event, std::move(value));
  }
};

TEST_F(DownloadsTest, AnExceptionBecomesTheDownloadsErrorAndTheBatchStillCompletes) {
  ThrowingContext throwing;
  ContextSlot slot;
  // The context goes in through a slot of its own, so these downloads talk to the throwing one
  // while the fixture's own object stays with ctx_.
  slot.publish(throwing);
  Downloads downloads(client_, probe_, slot, store_, works_, record_, kQuickRetries);
  MediaHost host({{"/image", kImage}});

  // The exception must not leave downloadFile. Its text comes back as the error, and the event
  // carries the same text behind the usual prefix, as for a failed transfer.
  auto single = downloads.downloadFile(host.url("/image"), 1);
  ASSERT_FALSE(single.has_value());
  EXPECT_EQ(single.error(), "the dialog broke");
  EXPECT_EQ(throwing.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: the dialog broke"}}));

  throwing.answerFolderDialog(utf8FromPath(folder_));
  downloads.batchDownloadFiles({host.url("/image")});
  // The list holds both calls: its first entry is the single download's, the other two are the
  // batch's. An exception while telling the progress is reported as that row's failure, and
  // completion still follows it.
  EXPECT_EQ(throwing.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: the dialog broke"},
                                        {"AppError", "下载失败: the page went away"},
                                        {"BatchDownloadComplete", kComplete}}));
}

// ---- each file's state -----------------------------------------------------------------------

TEST_F(DownloadsTest, EveryFileTellsItsStateFromWaitingToItsEnd) {
  MediaHost host({{"/video", kVideo}, {"/missing", kNotFound}, {"/image", kImage}});
  batch({host.url("/video"), host.url("/missing"), host.url("/image")});

  // Every row is waiting before any runs.
  const auto states = ctx_.fileStates();
  ASSERT_GE(states.size(), 3u);
  // The first three states are the waiting reports of rows 1 to 3 in list order. Once transfers
  // run side by side, reports of different rows may mix, so after this the checks go row by row. A
  // total of -1 stands as long as no size is known.
  for (std::int64_t row = 1; row <= 3; ++row) {
    EXPECT_EQ(states[static_cast<std::size_t>(row - 1)].value.dump(),
              R"({"kind":"batch","row":)" + std::to_string(row) +
                  R"(,"state":"waiting","received":0,"total":-1})");
  }
  struct Case {
    std::int64_t row;
    std::vector<std::string> states;
    std::int64_t size;  // of a saved file
  };
  // The sizes are the lengths of the video and the image body. A failed row has no size to check,
  // so its 0 is not used.
  const std::vector<Case> cases = {{1, {"waiting", "running", "done"}, 3012},
                                   {2, {"waiting", "running", "failed"}, 0},
                                   {3, {"waiting", "running", "done"}, 14}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    // Repeated running reports count as one here. A saved row sends at least two of them, one with
    // 0 bytes and one with the whole size, and still shows just three states.
    EXPECT_EQ(ctx_.statesOf(c.row), c.states);
    const auto events = ctx_.fileStatesOf(c.row);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1].received(), 0);  // the first running report
    if (c.states.back() == "done") {
      // The last running report shows the whole file, and so does its end.
      EXPECT_EQ(events[events.size() - 2].received(), c.size);
      EXPECT_EQ(events[events.size() - 2].total(), c.size);
      EXPECT_EQ(events.back().value.dump(), R"({"kind":"batch","row":)" + std::to_string(c.row) +
                                                R"(,"state":"done","received":)" +
                                                std::to_string(c.size) + R"(,"total":)" +
                                                std::to_string(c.size) + "}");
    }
  }
  // A failed file carries the text of its AppError.
  EXPECT_EQ(ctx_.eventsNamed("AppError"),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: HTTP 404"}}));
  // A failed row ends with 0 received and an unknown total, and gets an "error" field that the
  // other states do not have. The field holds the whole text of the event with its prefix, not the
  // bare error that downloadFile returns.
  EXPECT_EQ(
      ctx_.fileStatesOf(2).back().value.dump(),
      R"({"kind":"batch","row":2,"state":"failed","received":0,"total":-1,"error":"下载失败: HTTP 404"})");

  // A single download reports under the number it was given, without waiting first.
  ctx_.answerSaveDialog(utf8FromPath(folder_ / "single.jpg"));
  ASSERT_TRUE(downloads_->downloadFile(host.url("/image"), 7).has_value());
  ctx_.answerSaveDialog(utf8FromPath(folder_ / "missing.jpg"));
  ASSERT_FALSE(downloads_->downloadFile(host.url("/missing"), 8).has_value());
  // A single download has no queue to wait in, so its first state is running. The numbers 7 and 8
  // are used by no row of the batch above, which keeps its reports out of these lists.
  EXPECT_EQ(ctx_.statesOf(7), (std::vector<std::string>{"running", "done"}));
  EXPECT_EQ(ctx_.statesOf(8), (std::vector<std::string>{"running", "failed"}));
  for (const auto& event : ctx_.fileStatesOf(7)) EXPECT_EQ(event.value["kind"], "single");
  EXPECT_EQ(ctx_.fileStatesOf(8).back().value["error"], ctx_.eventsNamed("AppError").back().value);
}

TEST_F(DownloadsTest, RunningReportsComeAtMostTenASecondWithTheFirstAndTheLastAlways) {
  // The body is sent slowly so that the transfer lasts much longer than the pause between two
  // reports. A quick one would be over with little more than its first and last report and could
  // not show the limit.
  const Route slow{.type = "video/mp4",
                   .body = std::string(150 * 1000, 'v'),
                   .download = Route::Download::slowly};
  MediaHost host({{"/slow", slow}});
  ctx_.answerSaveDialog(utf8FromPath(folder_ / "slow.mp4"));
  ASSERT_TRUE(downloads_->downloadFile(host.url("/slow"), 1).has_value());

  std::vector<FileStateEvent> running;
  for (const auto& event : ctx_.fileStatesOf(1)) {
    if (event.state() == "running") running.push_back(event);
  }
  ASSERT_GE(running.size(), 5u);  // 1.5 s of body is reported along the way
  EXPECT_EQ(running.front().received(), 0);
  EXPECT_EQ(running.back().received(), 150'000);
  EXPECT_EQ(running.back().total(), 150'000);
  // Report i and report i + 10 are eleven reports with ten gaps, so at ten a second they lie at
  // least one second apart. Adding 10 to i, instead of taking it from the size, keeps the unsigned
  // arithmetic from wrapping when there are fewer than ten reports.
  for (std::size_t i = 0; i + 10 < running.size(); ++i) {
    EXPECT_GE(running[i + 10].at - running[i].at, 1s)
        << "eleven reports within a second from " << i;
  }
}

// ---- cancelling ------------------------------------------------------------------------------

// Whether `condition` comes true within five seconds.
template <class Condition>
bool eventually(Condition condition) {
  // The condition is looked at before the deadline on each round, so one that came true during the
  // last sleep still counts. It is polled because a file appearing on disk wakes nobody.
  const auto deadline = Clock::now() + 5s;
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST_F(DownloadsTest, ACancelledBatchStopsItsTransfersDropsTheWaitingRowsAndKeepsFinishedFiles) {
  // Row 1 finishes; rows 2 and 3 stop half-way, 4 to 6 before their answer; 7 and 8 wait.
  const std::vector<std::string> paths = {"/done", "/a", "/b", "/c", "/d", "/e", "/f", "/g"};
  std::map<std::string, Route> routes;
  for (const auto& path : paths) routes[path] = kImage;
  // These two send part of their body and then wait, which leaves a ".part" file with bytes in it.
  // The other held routes stop before answering, so the cancel meets transfers in both stages.
  routes["/a"] = routes["/b"] = kHalfThenHeld;
  MediaHost host(routes);
  // "/done" is not held. It finishes and frees its place, so rows 2 to 6 fill all five places and
  // rows 7 and 8 are left waiting.
  for (const char* path : {"/a", "/b", "/c", "/d", "/e"}) host.hold(path);
  std::vector<std::string> links;
  for (const auto& path : paths) links.push_back(host.url(path));
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  std::thread running([&] { downloads_->batchDownloadFiles(links); });

  ASSERT_TRUE(host.waitForDownloadsStarted(6, 5s));
  // Cancelling has to wait for this picture: row 1 under its final name, rows 2 and 3 with bytes
  // on disk. The names are checked before the sizes because file_size throws for a file that is
  // not there yet.
  ASSERT_TRUE(eventually([&] {
    const auto names = filesIn(folder_);
    return names.contains("download_001.jpg") && names.contains("download_002.jpg.part") &&
           names.contains("download_003.jpg.part") &&
           fs::file_size(folder_ / "download_002.jpg.part") > 0 &&
           fs::file_size(folder_ / "download_003.jpg.part") > 0;
  }));
  const auto asked = Clock::now();
  // The batch blocks on its own thread, so the cancel comes from this one. The time it takes is
  // only printed for the reader and no limit is checked.
  downloads_->cancelBatch();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  std::fprintf(stderr, "[ cancel   ] CancelBatchDownload returned after %lld ms\n",
               static_cast<long long>(took.count()));
  running.join();

  EXPECT_EQ(savedFiles(), (std::set<std::string>{"download_001.jpg"}));
  // The one finished file of eight gives 1 / 8 * 100 = 12.5. A cancelled batch ends with this
  // message, which counts the finished files, in place of BatchDownloadComplete, and it does not
  // open the folder.
  EXPECT_EQ(ctx_.events(),
            (std::vector<RecordedEvent>{{"BatchDownloadProgress", 12.5},
                                        {"AppSuccess", "已取消批量下载, 已完成 1 个文件"}}));
  EXPECT_TRUE(reveals().empty());
  EXPECT_EQ(ctx_.statesOf(1), (std::vector<std::string>{"waiting", "running", "done"}));
  // Rows 2 to 6 had begun, so they pass through running before they are cancelled. Rows 7 and 8 go
  // straight from waiting to cancelled, and their addresses are not even probed.
  for (std::int64_t row = 2; row <= 6; ++row) {
    EXPECT_EQ(ctx_.statesOf(row), (std::vector<std::string>{"waiting", "running", "cancelled"}))
        << row;
  }
  for (std::int64_t row = 7; row <= 8; ++row) {
    EXPECT_EQ(ctx_.statesOf(row), (std::vector<std::string>{"waiting", "cancelled"})) << row;
  }
  for (const auto& request : host.server().requests()) {
    EXPECT_TRUE(request.path != "/f" && request.path != "/g") << "a dropped row was fetched";
  }

  // The batch is over: a new one runs, and cancelling with nothing running returns at once.
  host.releaseAll();
  batch({host.url("/f")});
  expectCompletedLast();
  downloads_->cancelBatch();
  downloads_->cancelDownload(1);
  // The one message is still that of the cancelled batch. Cancelling when nothing runs sends
  // nothing.
  EXPECT_EQ(ctx_.eventsNamed("AppSuccess").size(), 1u);
}

TEST_F(DownloadsTest, CancellingARowStopsEachOfItsSingleDownloadsAndNoOther) {
  MediaHost host({{"/half", kHalfThenHeld}, {"/other", kHalfThenHeld}});
  host.hold("/half");
  host.hold("/other");
  const fs::path same = folder_ / "same.jpg";
  const fs::path other = folder_ / "other.jpg";
  std::expected<void, std::string> first, second, third;
  // Two downloads of row 3 to one file, started one after the other so that the dialogs answer
  // in order; one of row 4.
  ctx_.answerSaveDialog(utf8FromPath(same));
  std::thread a([&] { first = downloads_->downloadFile(host.url("/half"), 3); });
  // The ".part" file shows that the first download has taken its dialog answer. Only then may the
  // next answer be queued, or the two threads could swap them.
  ASSERT_TRUE(eventually([&] { return filesIn(folder_).contains("same.jpg.part"); }));
  ctx_.answerSaveDialog(utf8FromPath(same));
  std::thread b([&] { second = downloads_->downloadFile(host.url("/half"), 3); });
  // Both downloads aim at the same file, and the second finds "same.jpg.part" in use. It takes
  // "same.jpg.1.part" instead, so neither writes into the other's bytes.
  ASSERT_TRUE(eventually([&] { return filesIn(folder_).contains("same.jpg.1.part"); }));
  ctx_.answerSaveDialog(utf8FromPath(other));
  std::atomic<bool> thirdReturned{false};
  std::thread c([&] {
    third = downloads_->downloadFile(host.url("/other"), 4);
    thirdReturned = true;
  });
  ASSERT_TRUE(eventually([&] { return filesIn(folder_).contains("other.jpg.part"); }));

  // The number stands for a row and not for one transfer, so a single call stops both downloads
  // started under 3 and leaves the one under 4 alone.
  downloads_->cancelDownload(3);
  a.join();
  b.join();
  // A cancelled single download returns a value and not an error, since the user asked for it. The
  // results are read only after the joins, because the threads write them.
  EXPECT_TRUE(first.has_value());
  EXPECT_TRUE(second.has_value());
  // Both partial files of row 3 are gone by the time its calls return, while the partial file of
  // row 4 is still being written.
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"other.jpg.part"}));
  EXPECT_FALSE(thirdReturned.load());

  host.releaseAll();
  c.join();
  EXPECT_TRUE(third.has_value());
  EXPECT_EQ(savedFiles(), (std::set<std::string>{"other.jpg"}));
  EXPECT_TRUE(ctx_.events().empty());
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::selectFile, other}}));
  const auto row3 = ctx_.fileStatesOf(3);
  EXPECT_EQ(std::ranges::count_if(row3, [](auto& e) { return e.state() == "cancelled"; }), 2);
  EXPECT_EQ(ctx_.statesOf(4), (std::vector<std::string>{"running", "done"}));
}

TEST_F(DownloadsTest, ACancelCutsThePauseBeforeARetryShort) {
  // The route fails nine times, more than the three tries that two delays allow, so the transfer
  // cannot succeed and is bound to enter the 30 second pause.
  const auto patient = downloadsWith({.retries = {.delays = {30s, 30s}}});
  MediaHost host({{"/busy", {.type = "image/jpeg", .body = "x", .failFirst = 9}}});
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  std::thread running([&] { patient->batchDownloadFiles({host.url("/busy")}); });
  ASSERT_TRUE(host.waitForDownloadsStarted(1, 5s));
  // The first request has only been seen to start. This gives its failure time to come back, so
  // that the cancel meets the pause and not the transfer.
  std::this_thread::sleep_for(100ms);  // into the pause

  const auto asked = Clock::now();
  patient->cancelBatch();
  running.join();
  EXPECT_LT(Clock::now() - asked, 10s);  // far short of the 30 s pause
  // The cancel ends the pause without setting off the try that would have followed it.
  EXPECT_EQ(host.downloadsOf("/busy"), 1u);
  EXPECT_EQ(ctx_.events(),
            (std::vector<RecordedEvent>{{"AppSuccess", "已取消批量下载, 已完成 0 个文件"}}));
  EXPECT_EQ(ctx_.statesOf(1), (std::vector<std::string>{"waiting", "running", "cancelled"}));
}

// ---- trying again ----------------------------------------------------------------------------

TEST_F(DownloadsTest, FailuresAnotherTryCanCureAreTriedTwiceMoreAndOthersOnce) {
  struct Case {
    std::string name;
    Route route;
    std::size_t tries;
    std::string error;  // empty: any "下载失败: " text
  };
  // Nine failures are more than the three tries made, so the route never gets to its good answer
  // and the count of downloads shows the rule for that status alone.
  const auto failing = [](int status) {
    return Route{.type = "image/jpeg", .body = "x", .failFirst = 9, .failStatus = status};
  };
  // Busy or overloaded hosts, server errors and broken connections are worth another try. 404 and
  // 403 would give the same answer again, so they are final at once.
  const std::vector<Case> cases = {
      {"408", failing(408), 3, "下载失败: HTTP 408"},
      {"429", failing(429), 3, "下载失败: HTTP 429"},
      {"500", failing(500), 3, "下载失败: HTTP 500"},
      {"503", failing(503), 3, "下载失败: HTTP 503"},
      {"404", failing(404), 1, "下载失败: HTTP 404"},
      {"403", failing(403), 1, "下载失败: HTTP 403"},
      {"dropped before an answer", kNoAnswer, 3, ""},
      {"cut short", kCutShort, 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a host of its own, so its count of downloads starts from zero. The context is
    // shared by all cases, which is why the checks take the last event.
    MediaHost host({{"/x", c.route}});
    batch({host.url("/x")});
    EXPECT_EQ(host.downloadsOf("/x"), c.tries);
    const auto errors = ctx_.eventsNamed("AppError");
    ASSERT_FALSE(errors.empty());
    const std::string error = errors.back().value.get<std::string>();
    if (c.error.empty()) {
      // The prefix is 14 bytes in UTF-8, four letters of three bytes each and then ": ". More than
      // 15 bytes therefore means that the client added words of its own.
      EXPECT_TRUE(error.starts_with("下载失败: ") && error.size() > 15) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(ctx_.fileStates().back().value["error"], error);
  }
  // One event per case, however many tries it took: the cases with three tries must not have
  // reported the first two.
  EXPECT_EQ(ctx_.eventsNamed("AppError").size(), cases.size());
  EXPECT_TRUE(savedFiles().empty());
}

TEST_F(DownloadsTest, AnAddressWhereNothingListensIsTriedAgainAfterEachPause) {
  // Two delays make three tries with pauses of 200 ms and 600 ms between them. That is 800 ms in
  // all, the least time the call may take if both pauses are kept in full.
  const auto downloads = downloadsWith({.retries = {.delays = {200ms, 600ms}}});
  const std::string nowhere =
      "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/x";
  ctx_.answerSaveDialog(utf8FromPath(folder_ / "x.jpg"));
  const auto started = Clock::now();
  auto result = downloads->downloadFile(nowhere, 1);
  // Refused at once each time, so the time is the two pauses'.
  EXPECT_GE(Clock::now() - started, 800ms);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(ctx_.events(),
            (std::vector<RecordedEvent>{{"AppError", "下载失败: " + result.error()}}));
}

TEST_F(DownloadsTest, ATryThatSucceedsAfterFailuresReportsOnlyTheSuccess) {
  // Two failures use up both repeats but one, so the third and last try is the one that succeeds.
  MediaHost host({{"/flaky", {.type = "image/jpeg", .body = kImage.body, .failFirst = 2}}});
  batch({host.url("/flaky")});

  EXPECT_EQ(host.downloadsOf("/flaky"), 3u);
  // The two failures leave no trace among the events. The row counts as one saved of one, so its
  // progress is 100.
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"BatchDownloadProgress", 100},
                                                       {"BatchDownloadComplete", kComplete}}));
  EXPECT_EQ(ctx_.statesOf(1), (std::vector<std::string>{"waiting", "running", "done"}));
  EXPECT_EQ(contentsOf(folder_ / "download_001.jpg"), kImage.body);
}

TEST_F(DownloadsTest, AFileThatCannotBeCreatedOrNamedFailsAfterOneTryAndLeavesNothing) {
  MediaHost host({{"/image", kImage}});
  std::ofstream(folder_ / "plain file") << "not a folder";
  fs::create_directories(folder_ / "a folder" / "inside");
  struct Case {
    fs::path target;
    std::string error;
  };
  // The two targets fail at different steps. Nothing can be created beneath a plain file, so the
  // first fails on opening. For the second the partial file can be written, and only the final
  // rename onto an existing folder fails, which gives it another prefix.
  const std::vector<Case> cases = {
      {folder_ / "plain file" / "x.jpg",
       "文件创建失败: " + notAFolderError("open", folder_ / "plain file" / "x.jpg")},
      {folder_ / "a folder", "写入失败: " + test::isAFolderError("rename", folder_ / "a folder")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const std::size_t before = host.downloadsStarted();
    ctx_.answerSaveDialog(utf8FromPath(c.target));
    EXPECT_FALSE(downloads_->downloadFile(host.url("/image"), 1).has_value());
    // Trouble with the local disk is not tried again, unlike a broken connection, since a new
    // request would not change it. The one download still begins before the error shows.
    EXPECT_EQ(host.downloadsStarted(), before + 1);
    EXPECT_EQ(ctx_.events().back(), (RecordedEvent{"AppError", c.error}));
  }
  // After the failed rename the partial file is removed, so only the two obstacles are left in the
  // folder.
  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"plain file", "a folder"}));
  EXPECT_TRUE(reveals().empty());
}

// ---- whole files only ------------------------------------------------------------------------

TEST_F(DownloadsTest, ALeftoverPartHoldsItsNameAndANameThatAppearsMeanwhileIsNeverReplaced) {
  MediaHost host({{"/first", kHalfThenHeld}, {"/second", kImage}});
  // A ".part" file of unknown origin is treated as if another transfer were using it. It is
  // neither resumed nor overwritten, and row 2 must move to "download_002 (1).jpg" though its
  // plain name is free.
  std::ofstream(folder_ / "download_002.jpg.part") << "left by a killed run";
  host.hold("/first");
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  std::thread running([&] {
    downloads_->batchDownloadFiles({host.url("/first"), host.url("/second")});
  });
  // Three states mean that row 2 has come to its end, so from here on only row 1 is still open.
  ASSERT_TRUE(eventually([&] {
    return filesIn(folder_).contains("download_001.jpg.part") && ctx_.statesOf(2).size() == 3;
  }));
  // While the first is written, its name appears, and so does its first variant's ".part".
  std::ofstream(folder_ / "download_001.jpg") << "someone else's";
  // When row 1 is whole, its own name is taken by a file and "(1)" is held by a partial one, so it
  // must end up as "(2)". The name is therefore settled again at the end and not only when the
  // transfer starts.
  std::ofstream(folder_ / "download_001 (1).jpg.part") << "another transfer's";
  host.release("/first");
  running.join();

  EXPECT_TRUE(ctx_.eventsNamed("AppError").empty());
  EXPECT_EQ(filesIn(folder_),
            (std::set<std::string>{"download_001.jpg", "download_001 (1).jpg.part",
                                   "download_001 (2).jpg", "download_002.jpg.part",
                                   "download_002 (1).jpg"}));
  EXPECT_EQ(contentsOf(folder_ / "download_001.jpg"), "someone else's");
  EXPECT_EQ(contentsOf(folder_ / "download_001 (2).jpg"), kHalfThenHeld.body);
  EXPECT_EQ(contentsOf(folder_ / "download_002.jpg.part"), "left by a killed run");
  EXPECT_EQ(contentsOf(folder_ / "download_002 (1).jpg"), kImage.body);
}

// ---- running failed rows again ---------------------------------------------------------------

TEST_F(DownloadsTest, RetryingFailedRowsRunsThemAgainIntoTheSameFolderUnderTheirNumbers) {
  MediaHost host({{"/one", kImage}, {"/two", kNotFound}, {"/three", kNotFound}});
  downloads_->retryFailedDownloads({});  // no batch yet: nothing to run
  EXPECT_TRUE(ctx_.events().empty());
  EXPECT_TRUE(ctx_.fileStates().empty());

  batch({host.url("/one"), host.url("/two"), host.url("/three")});
  // Only the second address is mended. The third still answers 404, so the rerun has one success
  // and one failure to show.
  host.setRoute("/two", kImage);
  const std::size_t eventsBefore = ctx_.events().size();
  const std::size_t statesBefore = ctx_.fileStates().size();

  downloads_->retryFailedDownloads({});  // every failed row, into the same folder, no dialog
  EXPECT_EQ(ctx_.folderDialogRequests().size(), 1u);
  const auto events = ctx_.events();
  const std::vector<RecordedEvent> rerun(events.begin() + static_cast<std::ptrdiff_t>(eventsBefore),
                                         events.end());
  ASSERT_EQ(rerun.size(), 3u);
  // The two rows run side by side, so the error and the progress may come in either order. The
  // progress counts the rows of this rerun and not of the first batch: 1 of 2 gives 50. Only
  // completion has a fixed place, at the end.
  EXPECT_THAT(std::vector<RecordedEvent>(rerun.begin(), rerun.begin() + 2),
              ::testing::UnorderedElementsAre(RecordedEvent{"AppError", "下载失败: HTTP 404"},
                                              RecordedEvent{"BatchDownloadProgress", 50}));
  EXPECT_EQ(rerun.back(), (RecordedEvent{"BatchDownloadComplete", kComplete}));
  const auto states = ctx_.fileStates();
  ASSERT_GT(states.size(), statesBefore + 2);
  EXPECT_EQ(states[statesBefore].value.dump(),
            R"({"kind":"batch","row":2,"state":"waiting","received":0,"total":-1})");
  EXPECT_EQ(states[statesBefore + 1].value.dump(),
            R"({"kind":"batch","row":3,"state":"waiting","received":0,"total":-1})");
  // Row 1 was saved by the first batch, so a rerun of the failed rows must not touch it or report
  // on it.
  for (std::size_t i = statesBefore; i < states.size(); ++i) EXPECT_NE(states[i].row(), 1);
  EXPECT_EQ(ctx_.statesOf(2).back(), "done");
  EXPECT_EQ(ctx_.statesOf(3).back(), "failed");
  EXPECT_EQ(savedFiles(), (std::set<std::string>{"download_001.jpg", "download_002.jpg"}));
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::openFolder, folder_},
                                            {platform::RevealKind::openFolder, folder_}}));

  // By number, once its address answers; then nothing has failed and an empty list runs nothing.
  host.setRoute("/three", kVideo);
  // The address failed twice before and now answers with a video. The file is saved as ".mp4", so
  // the image suffix assumed for a failed probe does not stick to the row.
  downloads_->retryFailedDownloads({3});
  EXPECT_EQ(savedFiles(),
            (std::set<std::string>{"download_001.jpg", "download_002.jpg", "download_003.mp4"}));
  EXPECT_EQ(progressOf(ctx_).back(), 100);
  // With all rows saved, the same call with an empty list sends nothing, not even a completion,
  // just as it did before the first batch.
  const std::size_t settled = ctx_.events().size();
  downloads_->retryFailedDownloads({});
  EXPECT_EQ(ctx_.events().size(), settled);
}

TEST_F(DownloadsTest, ARetryWhileABatchRunsIsTurnedAwayWithTheBusyText) {
  MediaHost host({{"/image", kImage}});
  host.hold("/image");
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  std::thread running([&] { downloads_->batchDownloadFiles({host.url("/image")}); });
  ASSERT_TRUE(host.waitForDownloadsStarted(1, 5s));

  // A rerun is held back by the same rule as a second batch and gives the same text. The running
  // batch is not disturbed and completes once it is released.
  downloads_->retryFailedDownloads({1});
  EXPECT_EQ(ctx_.events(), (std::vector<RecordedEvent>{{"AppError", kBusy}}));
  host.releaseAll();
  running.join();
  expectCompletedLast();
}

TEST_F(DownloadsTest, RevealDownloadShowsTheFileLastSavedForThatAddressAndRow) {
  MediaHost host({{"/image", kImage}});
  // The older file pushes the batch to "download_001 (1).jpg". Revealing must then follow the path
  // that was really saved, since one rebuilt from the row number would select this older file.
  std::ofstream(folder_ / "download_001.jpg") << "older";
  batch({host.url("/image")});
  downloads_->revealDownload(host.url("/image"), 1);
  // Nothing saved for that row in this run, but the record holds a file of its address.
  downloads_->revealDownload(host.url("/image"), 2);
  downloads_->revealDownload(host.url("/other"), 1);  // nothing for that address
  ctx_.answerSaveDialog(utf8FromPath(folder_ / "mine.jpg"));
  ASSERT_TRUE(downloads_->downloadFile(host.url("/image"), 1).has_value());
  downloads_->revealDownload(host.url("/image"), 1);

  using platform::RevealKind;
  // The first entry is the batch opening its folder, then come the reveals for rows 1 and 2. The
  // single download selects its own file, and the last call finds that newer file in place of the
  // batch's. The unknown address adds no entry.
  EXPECT_EQ(reveals(),
            (std::vector<Reveal>{{RevealKind::openFolder, folder_},
                                 {RevealKind::selectFile, folder_ / "download_001 (1).jpg"},
                                 {RevealKind::selectFile, folder_ / "download_001 (1).jpg"},
                                 {RevealKind::selectFile, folder_ / "mine.jpg"},
                                 {RevealKind::selectFile, folder_ / "mine.jpg"}}));
}

// ---- names and requests ----------------------------------------------------------------------

TEST_F(DownloadsTest, WithWorkNamingFilesAreNamedAfterTheWorkTheirAddressCameFrom) {
  // The string needs its length, 4 bytes and 14 letters make 18, because it begins with a zero
  // byte that would otherwise end it. The literal is split because "f" is a hex digit and would be
  // read as part of the escape before it.
  MediaHost host({{"/png", {.type = "image/png", .body = "png bytes"}},
                  {"/untyped",
                   {.type = "application/octet-stream",
                    .body = std::string("\x00\x00\x00\x18"
                                        "ftypmp42 video",
                                        18)}},
                  {"/stranger", kImage}});
  Response parsed{.code = 200, .message = "ok", .data = {}};
  parsed.data = {.platform = "抖音",
                 .title = "夏日海边",
                 .author = "小鱼",
                 .coverUrl = {},
                 .videoUrls = std::nullopt,
                 .imageUrls = std::vector<std::string>{host.url("/png"), host.url("/untyped")}};
  // Ties the addresses in the answer to this work. "/stranger" is not among them, so it keeps its
  // plain number even while work naming is on.
  works_.remember(parsed);
  ASSERT_TRUE(store_.setFileNaming(FileNaming::work).has_value());

  batch({host.url("/png"), host.url("/untyped"), host.url("/stranger")});
  // The type the answer declares, else the probe's; an address of no known work by its number.
  EXPECT_EQ(savedFiles(), (std::set<std::string>{"小鱼_夏日海边_001.png", "小鱼_夏日海边_002.mp4",
                                                 "download_003.jpg"}));
  // A single's dialog opens before the answer: the probe's suffix.
  ctx_.answerSaveDialog("");
  ASSERT_TRUE(downloads_->downloadFile(host.url("/png"), 5).has_value());
  // The setting is read anew for each download, so the same downloads object offers the plain name
  // right after the change.
  ASSERT_TRUE(store_.setFileNaming(FileNaming::number).has_value());
  ctx_.answerSaveDialog("");
  ASSERT_TRUE(downloads_->downloadFile(host.url("/png"), 5).has_value());
  const auto dialogs = ctx_.saveDialogRequests();
  ASSERT_EQ(dialogs.size(), 2u);
  EXPECT_EQ(dialogs[0].defaultFileName, "小鱼_夏日海边_005.jpg");
  EXPECT_EQ(dialogs[1].defaultFileName, "download_005.jpg");
}

TEST_F(DownloadsTest, ABatchOfSeveralWorksNamesEachRowAfterItsOwnWorkAlsoWhenRetried) {
  MediaHost host({{"/cover", kImage}, {"/a", kImage}, {"/b", kNotFound}});
  const auto parsed = [&](const char* author, const char* title, const char* image) {
    Response answer{.code = 200, .message = "ok", .data = {}};
    answer.data = {.platform = "抖音",
                   .title = title,
                   .author = author,
                   .coverUrl = host.url("/cover"),
                   .videoUrls = std::nullopt,
                   .imageUrls = std::vector<std::string>{host.url(image)}};
    return answer;
  };
  // Both works carry the same cover; the later one must not take the earlier one's rows.
  works_.remember(parsed("小鱼", "夏日", "/a"));
  works_.remember(parsed("大鱼", "冬日", "/b"));
  ASSERT_TRUE(store_.setFileNaming(FileNaming::work).has_value());

  // Rows 1 and 2 belong to the first work, rows 3 and 4 to the second. Row 3 repeats the address
  // of row 1, and row 4 fails for now so that it can be run again below.
  batch({host.url("/cover"), host.url("/a"), host.url("/cover"), host.url("/b")});
  // The shared cover is saved once, by its first row; its second row ends as that one did, and
  // the record files it under its own work too.
  EXPECT_EQ(savedFiles(), (std::set<std::string>{"小鱼_夏日_001.jpg", "小鱼_夏日_002.jpg"}));
  EXPECT_EQ(host.downloadsOf("/cover"), 1u);
  // Row 3 has no transfer of its own. It waits for the one of row 1 and takes over its result, so
  // it never reports running.
  EXPECT_EQ(ctx_.statesOf(3), (std::vector<std::string>{"waiting", "done"}));
  // The address asked for is not one the batch used, so the file can only be found through the
  // work and the place. It is the cover that was saved under the first work's name.
  EXPECT_EQ(record_.savedFileFor({.address = "https://elsewhere.example/x",
                                  .work = {.platform = "抖音", .author = "大鱼", .title = "冬日"},
                                  .place = {.kind = MediaKind::cover, .number = 1}}),
            (SavedFileFound{.path = folder_ / pathFromUtf8("小鱼_夏日_001.jpg"),
                            .size = std::int64_t(kImage.body.size())}));
  // A work parsed since does not rename the rows run again.
  works_.remember(parsed("别人", "别的", "/b"));
  host.setRoute("/b", kImage);
  downloads_->retryFailedDownloads({});
  // Row 4 keeps its number and the author and title it had when the batch began, although the work
  // parsed last has the same address.
  EXPECT_EQ(savedFiles(),
            (std::set<std::string>{"小鱼_夏日_001.jpg", "小鱼_夏日_002.jpg", "大鱼_冬日_004.jpg"}));
}

TEST_F(DownloadsTest, AParsedWorkNamesItsFilesThroughTheAppOnceWorkNamingIsChosen) {
  test::ScopedEnv keyStore("FENNEX_KEY_STORE", "file");
  MediaHost host({{"/a.jpg", kImage}});
  const std::string answer =
      R"({"code":200,"message":"ok","data":{"platform":"抖音","title":"夏日海边","author":"小鱼",)"
      R"("cover_url":"","video_urls":null,"image_urls":[")" +
      host.url("/a.jpg") + R"("]}})";
  // Stands in for the parsing service. Only the path "/v3/p" gets the work, and a request to
  // another path gets an empty body.
  ScriptedServer service([&](ScriptedExchange& x) {
    x.reply(200, {{"Content-Type", "application/json"}}, x.request().path == "/v3/p" ? answer : "");
  });
  fs::create_directories(root_.path() / "app data");
  App app(AppSettings{.serviceUrl = service.origin(),
                      .dataFolder = root_.path() / "app data",
                      .http = {.noProxy = "127.0.0.1,localhost"},
                      .downloads = kQuickRetries});
  // Hands the app the test's context, so the folder answer queued below reaches its dialog.
  app.startup(ctx_);

  EXPECT_EQ(app.GetFileNaming(), "number");
  // A name that is not a known choice is refused with an error, and the setting can still be
  // changed afterwards.
  EXPECT_FALSE(app.SetFileNaming("author").has_value());
  ASSERT_TRUE(app.SetFileNaming("work").has_value());
  EXPECT_EQ(app.GetFileNaming(), "work");
  // Parsing is what makes the work known to the downloads here. The test does not call remember
  // itself, so this checks that the app joins the two.
  ASSERT_EQ(app.SendHttpRequest("https://v.douyin.com/abc/").code, 200);
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  app.BatchDownloadFiles({host.url("/a.jpg")});
  app.shutdown();

  EXPECT_EQ(savedFiles(), (std::set<std::string>{"小鱼_夏日海边_001.jpg"}));
}

TEST_F(DownloadsTest, EverySavedFileIsRecordedWithItsWorkAndItsPlaceInIt) {
  MediaHost host({{"/cover", kImage},
                  {"/i1", kImage},
                  {"/i2", kImage},
                  {"/v1", kVideo},
                  {"/stranger", kImage},
                  {"/missing", kNotFound}});
  const WorkInfo work{.platform = "抖音", .author = "小鱼", .title = "夏日海边"};
  Response parsed{.code = 200, .message = "ok", .data = {}};
  parsed.data = {.platform = work.platform,
                 .title = work.title,
                 .author = work.author,
                 .coverUrl = host.url("/cover"),
                 .videoUrls = std::vector<std::string>{host.url("/v1")},
                 .imageUrls = std::vector<std::string>{host.url("/i1"), host.url("/i2")}};
  works_.remember(parsed);

  // The row numbers and the places in the work differ on purpose: "/i1" is row 2 but image 1, and
  // "/v1" is row 4 but video 1. A record kept by row would give wrong answers below.
  batch({host.url("/cover"), host.url("/i1"), host.url("/i2"), host.url("/v1"),
         host.url("/stranger"), host.url("/missing")});

  // By the work's place, asked from another address: the number within the work, not the row's.
  struct Case {
    MediaKind kind;
    std::int64_t number;
    std::optional<SavedFileFound> expected;
  };
  const auto saved = [&](const char* name, const Route& route) {
    return SavedFileFound{.path = folder_ / name, .size = std::int64_t(route.body.size())};
  };
  // The files still carry plain names, because work naming is off, yet they are found by work. The
  // last case asks for a third image, which the work does not have, and must find nothing.
  const Case cases[] = {
      {MediaKind::cover, 1, saved("download_001.jpg", kImage)},
      {MediaKind::image, 1, saved("download_002.jpg", kImage)},
      {MediaKind::image, 2, saved("download_003.jpg", kImage)},
      {MediaKind::video, 1, saved("download_004.mp4", kVideo)},
      {MediaKind::image, 3, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_.savedFileFor({.address = "https://elsewhere.example/x",
                                    .work = work,
                                    .place = {.kind = c.kind, .number = c.number}}),
              c.expected)
        << kindName(c.kind) << " " << c.number;
  }
  // An address of no known work by its address alone; a failed row not at all.
  EXPECT_EQ(record_.savedFileFor({.address = host.url("/stranger"), .work = {}, .place = {}}),
            saved("download_005.jpg", kImage));
  EXPECT_FALSE(record_.savedFileFor({.address = host.url("/missing"), .work = {}, .place = {}}));

  // A single download is recorded too, and is now the newest file of that address.
  const fs::path single = folder_ / "single.jpg";
  ctx_.answerSaveDialog(utf8FromPath(single));
  // The number 9 is only the one the caller gave. The place in the work comes from the address, so
  // this file becomes the newest for image 2 and is found both by address and by place.
  ASSERT_TRUE(downloads_->downloadFile(host.url("/i2"), 9).has_value());
  EXPECT_EQ(record_.savedFileFor({.address = host.url("/i2"), .work = {}, .place = {}}),
            (SavedFileFound{.path = single, .size = std::int64_t(kImage.body.size())}));
  EXPECT_EQ(record_.savedFileFor({.address = "https://elsewhere.example/x",
                                  .work = work,
                                  .place = {.kind = MediaKind::image, .number = 2}}),
            (SavedFileFound{.path = single, .size = std::int64_t(kImage.body.size())}));
}

TEST_F(DownloadsTest, DownloadsAndTheProbeAskAsABrowserSoAHostThatInsistsAnswers) {
  // A copy of the video route with one switch added, so the type and the body stay the same and
  // only the way of asking decides whether the host answers.
  Route picky = kVideo;
  picky.browserOnly = true;
  MediaHost host({{"/picky", picky}});
  batch({host.url("/picky")});
  ctx_.answerSaveDialog(utf8FromPath(folder_ / "single.mp4"));
  ASSERT_TRUE(downloads_->downloadFile(host.url("/picky"), 2).has_value());

  EXPECT_TRUE(ctx_.eventsNamed("AppError").empty());
  // The probe said video: the host answered it too.
  EXPECT_EQ(savedFiles(), (std::set<std::string>{"download_001.mp4", "single.mp4"}));
  EXPECT_EQ(contentsOf(folder_ / "single.mp4"), kVideo.body);
  const auto requests = host.server().requests();
  ASSERT_EQ(requests.size(), 3u);  // a probe (the second is remembered) and two downloads
  // The probe is checked like the downloads. If it asked in another way, the host would refuse it
  // and the suffix would fall back to that of an image. The Referer is the host's own origin with
  // a slash.
  for (const auto& request : requests) {
    ASSERT_NE(request.header("User-Agent"), nullptr);
    EXPECT_EQ(*request.header("User-Agent"), kBrowserUserAgent);
    ASSERT_NE(request.header("Referer"), nullptr);
    EXPECT_EQ(*request.header("Referer"), host.server().origin() + "/");
  }
}

}  // namespace
}  // namespace fennex::downloads_test

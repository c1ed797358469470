// Batches that skip what was saved before, save a repeated address once, save ticked rows only and
// file each work in a folder of its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/app.hpp"
#include "app/downloads_fixture.hpp"
#include "app/operations.hpp"
#include "support/scoped_env.hpp"

namespace fennex::downloads_test {
namespace {

// A parse answer listing `images` (and `cover`, when given) under the work.
Response answerFor(const WorkInfo& work, const std::vector<std::string>& images,
                   std::string cover = {}, std::optional<std::vector<std::string>> videos = {}) {
  Response answer{.code = 200, .message = "ok", .data = {}};
  answer.data = {.platform = work.platform,
                 .title = work.title,
                 .author = work.author,
                 .coverUrl = std::move(cover),
                 .videoUrls = std::move(videos),
                 .imageUrls = images};
  return answer;
}

// The states rows were told from the `from`th DownloadProgress event on, a run of "running" once.
std::map<std::int64_t, std::vector<std::string>> statesSince(const DownloadsContext& ctx,
                                                             std::size_t from) {
  std::map<std::int64_t, std::vector<std::string>> states;
  const auto events = ctx.fileStates();
  for (std::size_t i = from; i < events.size(); ++i) {
    auto& row = states[events[i].row()];
    if (row.empty() || row.back() != "running" || events[i].state() != "running") {
      row.push_back(events[i].state());
    }
  }
  return states;
}

std::vector<RecordedEvent> eventsSince(const RecordingContext& ctx, std::size_t from) {
  const auto events = ctx.events();
  return {events.begin() + static_cast<std::ptrdiff_t>(from), events.end()};
}

using States = std::map<std::int64_t, std::vector<std::string>>;

// ---- what counts as saved --------------------------------------------------------------------

TEST_F(DownloadsTest, ARowCountsAsSavedWhenTheRecordHoldsItsFileAsItWasSaved) {
  struct Case {
    const char* what;
    WorkInfo recordedWork;  // empty: saved when its work was not known
    MediaPlace recordedPlace;
    std::string recordedAddress;
    std::int64_t sizeOnDisk;  // -1: the file is gone
    std::string row;          // the row's address
    std::optional<WorkInfo> rowWork;
    MediaPlace rowPlace;
    bool saved;
  };
  const auto work = [](const char* author, const char* title) {
    return WorkInfo{.platform = "抖音", .author = author, .title = title};
  };
  const MediaPlace image1{.kind = MediaKind::image, .number = 1};
  const MediaPlace image2{.kind = MediaKind::image, .number = 2};
  const MediaPlace video1{.kind = MediaKind::video, .number = 1};
  const std::string m = "https://media.example/";
  const std::vector<Case> cases = {
      {"the same work, kind and number at another address", work("甲", "夏"), image2, m + "1/old",
       5, m + "1/new", work("甲", "夏"), image2, true},
      {"the same address, its work unknown",
       {},
       {},
       m + "2/x?a=1&b=2",
       5,
       m + "2/x?a=1&b=2",
       std::nullopt,
       {},
       true},
      {"the same address listed in another work", work("乙", "夏"), image1, m + "3/x", 5, m + "3/x",
       work("乙", "冬"), video1, true},
      {"the address with another query",
       {},
       {},
       m + "4/x?sig=1",
       5,
       m + "4/x?sig=2",
       std::nullopt,
       {},
       false},
      {"the same work, another number", work("丙", "夏"), image1, m + "5/a", 5, m + "5/b",
       work("丙", "夏"), image2, false},
      {"the same work, another kind", work("丁", "夏"), image1, m + "6/a", 5, m + "6/b",
       work("丁", "夏"), video1, false},
      {"another title by the same author", work("戊", "夏"), image1, m + "7/a", 5, m + "7/b",
       work("戊", "秋"), image1, false},
      {"an empty title: the place does not count", work("己", ""), image1, m + "8/a", 5, m + "8/b",
       work("己", ""), image1, false},
      {"an empty title: the address still does", work("庚", ""), image1, m + "9/a", 5, m + "9/a",
       work("庚", ""), image1, true},
      {"the file deleted", work("辛", "夏"), image1, m + "10/a", -1, m + "10/a", work("辛", "夏"),
       image1, false},
      {"the file of another size", work("壬", "夏"), image1, m + "11/a", 6, m + "11/a",
       work("壬", "夏"), image1, false},
  };
  std::vector<std::string> rows;
  std::vector<std::optional<fs::path>> expected;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const fs::path file = folder_ / ("saved " + std::to_string(i) + ".jpg");
    if (c.sizeOnDisk >= 0) std::ofstream(file, std::ios::binary) << std::string(c.sizeOnDisk, 'x');
    record_.recordSavedFile({.work = c.recordedWork,
                             .place = c.recordedPlace,
                             .address = c.recordedAddress,
                             .path = file,
                             .size = 5});
    if (c.rowWork) {
      // The row sits at its place in its work's answer.
      std::vector<std::string> addresses(static_cast<std::size_t>(c.rowPlace.number),
                                         m + "filler/" + std::to_string(i));
      addresses.back() = c.row;
      works_.remember(c.rowPlace.kind == MediaKind::video ? answerFor(*c.rowWork, {}, {}, addresses)
                                                          : answerFor(*c.rowWork, addresses));
    }
    rows.push_back(c.row);
    expected.push_back(c.saved ? std::optional(file) : std::nullopt);
  }

  const auto found = downloads_->savedFilesOf(rows);
  ASSERT_EQ(found.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(found[i], expected[i]) << cases[i].what;
  }
}

// ---- batches and saved files -----------------------------------------------------------------

TEST_F(DownloadsTest, ABatchOfSavedRowsAsksForNoFolderAndOnlySaysSo) {
  MediaHost host({{"/a", kImage}, {"/b", kVideo}});
  batch({host.url("/a"), host.url("/b")});
  ASSERT_EQ(savedFiles(), (std::set<std::string>{"download_001.jpg", "download_002.mp4"}));
  const std::size_t events = ctx_.events().size();
  const std::size_t states = ctx_.fileStates().size();

  // The next run: only the record knows. An address listed twice counts twice.
  const auto nextRun = downloadsWith(kQuickRetries);
  nextRun->batchDownloadFiles({host.url("/a"), host.url("/b"), host.url("/a")});

  EXPECT_EQ(ctx_.folderDialogRequests().size(), 1u);
  EXPECT_EQ(eventsSince(ctx_, events),
            (std::vector<RecordedEvent>{{"AppSuccess", "3 个文件都已保存过, 已跳过"}}));
  const auto told = ctx_.fileStates();
  ASSERT_EQ(told.size(), states + 3);
  for (std::int64_t row = 1; row <= 3; ++row) {
    EXPECT_EQ(told[states + static_cast<std::size_t>(row) - 1].value.dump(),
              R"({"kind":"batch","row":)" + std::to_string(row) +
                  R"(,"state":"skipped","received":0,"total":-1})");
  }
  EXPECT_EQ(host.downloadsStarted(), 2u);
  EXPECT_EQ(reveals().size(), 1u) << "no folder opened for the skipped batch";
}

TEST_F(DownloadsTest, APartlySavedBatchSavesTheRestAndCountsOnlyThem) {
  MediaHost host({{"/a", kImage}, {"/b", kImage}, {"/c", kImage}, {"/d", kImage}});
  batch({host.url("/a"), host.url("/b"), host.url("/d")});
  std::ofstream(folder_ / "download_002.jpg") << "edited since";  // another size
  fs::remove(folder_ / "download_003.jpg");
  const std::size_t events = ctx_.events().size();
  const std::size_t states = ctx_.fileStates().size();

  const fs::path second = folder_ / "second";
  fs::create_directory(second);
  ctx_.answerFolderDialog(utf8FromPath(second));
  downloads_->batchDownloadFiles({host.url("/a"), host.url("/b"), host.url("/c"), host.url("/d")});

  EXPECT_EQ(filesIn(second),
            (std::set<std::string>{"download_002.jpg", "download_003.jpg", "download_004.jpg"}));
  EXPECT_EQ(host.downloadsOf("/a"), 1u);
  EXPECT_EQ(statesSince(ctx_, states), (States{{1, {"skipped"}},
                                               {2, {"waiting", "running", "done"}},
                                               {3, {"waiting", "running", "done"}},
                                               {4, {"waiting", "running", "done"}}}));
  // Three of three, after the first batch's three.
  EXPECT_EQ(progressOf(ctx_),
            (std::vector<double>{33.33333333333333, 33.33333333333333, 66.66666666666666,
                                 66.66666666666666, 100, 100}));
  const auto told = eventsSince(ctx_, events);
  ASSERT_EQ(told.size(), 5u);
  EXPECT_EQ(told[3], (RecordedEvent{"BatchDownloadComplete", kComplete}));
  EXPECT_EQ(told[4], (RecordedEvent{"AppSuccess", "已跳过 1 个已保存的文件"}));
  EXPECT_EQ(reveals().back(), (Reveal{platform::RevealKind::openFolder, second}));
}

TEST_F(DownloadsTest, SavingAgainSavesSavedRowsUnderTheNextFreeName) {
  MediaHost host({{"/a", kImage}});
  batch({host.url("/a")});
  ASSERT_TRUE(store_.setSkipSaved(false).has_value());
  const std::size_t events = ctx_.events().size();

  batch({host.url("/a")});

  EXPECT_EQ(savedFiles(), (std::set<std::string>{"download_001.jpg", "download_001 (1).jpg"}));
  EXPECT_EQ(eventsSince(ctx_, events),
            (std::vector<RecordedEvent>{{"BatchDownloadProgress", 100},
                                        {"BatchDownloadComplete", kComplete}}));
}

TEST_F(DownloadsTest, ACancelledBatchWithSkippedRowsKeepsTheCancelText) {
  MediaHost host({{"/a", kImage}, {"/held", kImage}});
  batch({host.url("/a")});
  const std::size_t events = ctx_.events().size();
  host.hold("/held");
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  std::thread running([&] { downloads_->batchDownloadFiles({host.url("/a"), host.url("/held")}); });
  ASSERT_TRUE(host.waitForDownloadsStarted(2, 5s));
  downloads_->cancelBatch();
  running.join();

  EXPECT_EQ(eventsSince(ctx_, events),
            (std::vector<RecordedEvent>{{"AppSuccess", "已取消批量下载, 已完成 0 个文件"}}));
}

// ---- one address, one file -------------------------------------------------------------------

TEST_F(DownloadsTest, ARepeatedAddressIsSavedOnceAndItsRowsEndAsTheRowThatSavesIt) {
  // Whatever the setting.
  ASSERT_TRUE(store_.setSkipSaved(false).has_value());
  MediaHost host({{"/a", kImage}, {"/x", kNotFound}});
  batch({host.url("/a"), host.url("/x"), host.url("/a"), host.url("/x")});

  EXPECT_EQ(host.downloadsOf("/a"), 1u);
  EXPECT_EQ(host.downloadsOf("/x"), 1u);
  EXPECT_EQ(savedFiles(), (std::set<std::string>{"download_001.jpg"}));
  EXPECT_EQ(ctx_.statesOf(3), (std::vector<std::string>{"waiting", "done"}));
  EXPECT_EQ(ctx_.statesOf(4), (std::vector<std::string>{"waiting", "failed"}));
  EXPECT_EQ(ctx_.fileStatesOf(3).back().received(), std::int64_t(kImage.body.size()));
  EXPECT_EQ(ctx_.fileStatesOf(4).back().value["error"], "下载失败: HTTP 404");
  EXPECT_EQ(ctx_.eventsNamed("AppError").size(), 1u);
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50}));
  downloads_->revealDownload(host.url("/a"), 3);
  EXPECT_EQ(reveals().back(),
            (Reveal{platform::RevealKind::selectFile, folder_ / "download_001.jpg"}));

  // Both failed rows run again, and their address is fetched once.
  host.setRoute("/x", kImage);
  downloads_->retryFailedDownloads({});
  EXPECT_EQ(host.downloadsOf("/x"), 2u);
  EXPECT_EQ(savedFiles(), (std::set<std::string>{"download_001.jpg", "download_002.jpg"}));
  EXPECT_EQ(ctx_.statesOf(4).back(), "done");
  EXPECT_EQ(progressOf(ctx_).back(), 100);
}

// ---- ticked rows -----------------------------------------------------------------------------

TEST_F(DownloadsTest, ASelectedBatchSavesTheTickedRowsUnderTheirListNumbers) {
  std::map<std::string, Route> routes;
  std::vector<std::string> links;
  for (int i = 1; i <= 8; ++i) routes["/m" + std::to_string(i)] = kImage;
  MediaHost host(routes);
  for (int i = 1; i <= 8; ++i) links.push_back(host.url("/m" + std::to_string(i)));

  ctx_.answerFolderDialog(utf8FromPath(folder_));
  downloads_->batchDownloadSelected(links, {7, 2, 42});

  EXPECT_EQ(savedFiles(), (std::set<std::string>{"download_002.jpg", "download_007.jpg"}));
  EXPECT_EQ(host.downloadsStarted(), 2u);
  EXPECT_EQ(progressOf(ctx_), (std::vector<double>{50, 100}));
  EXPECT_EQ(statesSince(ctx_, 0),
            (States{{2, {"waiting", "running", "done"}}, {7, {"waiting", "running", "done"}}}));
  expectCompletedLast();

  // A ticked row saved before is skipped like any other.
  const std::size_t states = ctx_.fileStates().size();
  ctx_.answerFolderDialog(utf8FromPath(folder_));
  downloads_->batchDownloadSelected(links, {2, 3});
  EXPECT_EQ(savedFiles(),
            (std::set<std::string>{"download_002.jpg", "download_003.jpg", "download_007.jpg"}));
  EXPECT_EQ(statesSince(ctx_, states),
            (States{{2, {"skipped"}}, {3, {"waiting", "running", "done"}}}));
  EXPECT_EQ(ctx_.events().back(), (RecordedEvent{"AppSuccess", "已跳过 1 个已保存的文件"}));
}

// ---- a folder per work -----------------------------------------------------------------------

TEST_F(DownloadsTest, EachWorksFilesGoIntoAFolderOfItsOwnWithASafeName) {
  std::map<std::string, Route> routes;
  for (const char* path : {"/s1", "/s2", "/con", "/long", "/blank", "/stranger"}) {
    routes[path] = kImage;
  }
  routes["/lost"] = kNotFound;
  MediaHost host(routes);
  const WorkInfo slashes{.platform = "抖音", .author = "a/b", .title = R"(c\d)"};
  const WorkInfo reserved{.platform = "抖音", .author = "CON", .title = ""};
  const WorkInfo longTitle{.platform = "抖音", .author = "小鱼🐟", .title = std::string(300, 'x')};
  const WorkInfo blank{.platform = "抖音", .author = " ", .title = ".."};
  const WorkInfo lost{.platform = "抖音", .author = "无", .title = "失败"};
  works_.remember(answerFor(slashes, {host.url("/s1"), host.url("/s2")}));
  works_.remember(answerFor(reserved, {host.url("/con")}));
  works_.remember(answerFor(longTitle, {host.url("/long")}));
  works_.remember(answerFor(blank, {host.url("/blank")}));
  works_.remember(answerFor(lost, {host.url("/lost")}));
  ASSERT_TRUE(store_.setFolderPerWork(true).has_value());

  batch({host.url("/s1"), host.url("/s2"), host.url("/con"), host.url("/long"), host.url("/blank"),
         host.url("/stranger"), host.url("/lost")});

  // A work without a usable name, and an address of no known work, stay in the chosen folder; a
  // work none of whose files was saved gets no folder.
  const auto names = filesIn(folder_);
  std::string longFolder;
  for (const auto& name : names) {
    if (name.starts_with("小鱼🐟_xxx")) longFolder = name;
  }
  ASSERT_FALSE(longFolder.empty()) << "no folder for the long title";
  EXPECT_LE(longFolder.size(), 150u);
  EXPECT_EQ(names, (std::set<std::string>{"a_b_c_d", "CON_", longFolder, "download_005.jpg",
                                          "download_006.jpg"}));
  EXPECT_EQ(filesIn(folder_ / "a_b_c_d"),
            (std::set<std::string>{"download_001.jpg", "download_002.jpg"}));
  EXPECT_EQ(filesIn(folder_ / "CON_"), (std::set<std::string>{"download_003.jpg"}));
  EXPECT_EQ(contentsOf(folder_ / pathFromUtf8(longFolder) / "download_004.jpg"), kImage.body);
  EXPECT_EQ(reveals(), (std::vector<Reveal>{{platform::RevealKind::openFolder, folder_}}));
}

TEST_F(DownloadsTest, ARetriedRowGoesIntoItsOwnFolderWhateverTheSettingSays) {
  MediaHost host({{"/ok", kImage}, {"/bad", kNotFound}, {"/other", kNotFound}});
  const WorkInfo summer{.platform = "抖音", .author = "小鱼", .title = "夏日"};
  const WorkInfo winter{.platform = "抖音", .author = "大鱼", .title = "冬日"};
  works_.remember(answerFor(summer, {host.url("/ok"), host.url("/bad")}));
  works_.remember(answerFor(winter, {host.url("/other")}));
  ASSERT_TRUE(store_.setFolderPerWork(true).has_value());
  batch({host.url("/ok"), host.url("/bad"), host.url("/other")});
  ASSERT_EQ(filesIn(folder_), (std::set<std::string>{"小鱼_夏日"}));

  ASSERT_TRUE(store_.setFolderPerWork(false).has_value());
  host.setRoute("/bad", kImage);
  host.setRoute("/other", kImage);
  downloads_->retryFailedDownloads({});

  EXPECT_EQ(filesIn(folder_), (std::set<std::string>{"小鱼_夏日", "大鱼_冬日"}));
  EXPECT_EQ(filesIn(folder_ / pathFromUtf8("小鱼_夏日")),
            (std::set<std::string>{"download_001.jpg", "download_002.jpg"}));
  EXPECT_EQ(filesIn(folder_ / pathFromUtf8("大鱼_冬日")),
            (std::set<std::string>{"download_003.jpg"}));
}

// ---- through the page's operations -----------------------------------------------------------

TEST_F(DownloadsTest, ThePageAsksWhichRowsAreSavedAndTheNextRunStillKnows) {
  test::ScopedEnv keyStore("FENNEX_KEY_STORE", "file");
  MediaHost host({{"/a.jpg", kImage}, {"/b.jpg", kImage}});
  const std::string answer =
      R"({"code":200,"message":"ok","data":{"platform":"抖音","title":"夏日海边","author":"小鱼",)"
      R"("cover_url":"","video_urls":null,"image_urls":[")" +
      host.url("/a.jpg") + R"(",")" + host.url("/b.jpg") + R"("]}})";
  ScriptedServer service([&](ScriptedExchange& x) {
    x.reply(200, {{"Content-Type", "application/json"}}, x.request().path == "/v3/p" ? answer : "");
  });
  const fs::path data = root_.path() / "app data";
  fs::create_directories(data);
  const nlohmann::json links = nlohmann::json::array({host.url("/a.jpg"), host.url("/b.jpg")});
  const nlohmann::json justLinks = nlohmann::json::array({links});
  const nlohmann::json secondRow = nlohmann::json::array({links, nlohmann::json::array({2})});
  const auto call = [](const OperationTable& table, const std::string& name,
                       const nlohmann::json& args) {
    const auto found = std::ranges::find(table, name, &Operation::name);
    EXPECT_NE(found, table.end()) << name;
    const Outcome outcome = found->invoke(args);
    EXPECT_TRUE(outcome.has_value()) << name;
    return outcome.value_or(nullptr).dump();
  };

  {
    App app(AppSettings{.serviceUrl = service.origin(),
                        .dataFolder = data,
                        .http = {.noProxy = "127.0.0.1,localhost"},
                        .downloads = kQuickRetries});
    app.startup(ctx_);
    const OperationTable table = operationsOf(app);
    EXPECT_EQ(call(table, "GetSkipSaved", nlohmann::json::array()), "true");
    EXPECT_EQ(call(table, "GetFolderPerWork", nlohmann::json::array()), "false");
    EXPECT_EQ(call(table, "GetReadClipboard", nlohmann::json::array()), "false");
    ASSERT_EQ(app.SendHttpRequest("https://v.douyin.com/abc/").code, 200);
    EXPECT_EQ(call(table, "GetSavedFiles", justLinks), "[null,null]");
    ctx_.answerFolderDialog(utf8FromPath(folder_));
    call(table, "BatchDownloadSelected", secondRow);
    EXPECT_EQ(call(table, "GetSavedFiles", justLinks),
              nlohmann::json({nullptr, utf8FromPath(folder_ / "download_002.jpg")}).dump());
    app.shutdown();
  }

  App next(AppSettings{.serviceUrl = service.origin(),
                       .dataFolder = data,
                       .http = {.noProxy = "127.0.0.1,localhost"},
                       .downloads = kQuickRetries});
  next.startup(ctx_);
  const OperationTable table = operationsOf(next);
  ASSERT_EQ(next.SendHttpRequest("https://v.douyin.com/abc/").code, 200);
  EXPECT_EQ(call(table, "GetSavedFiles", justLinks),
            nlohmann::json({nullptr, utf8FromPath(folder_ / "download_002.jpg")}).dump());
  call(table, "RevealDownload", {host.url("/b.jpg"), 2});
  call(table, "RevealDownload", {host.url("/a.jpg"), 1});
  EXPECT_EQ(reveals(), (std::vector<Reveal>{
                           {platform::RevealKind::openFolder, folder_},
                           {platform::RevealKind::selectFile, folder_ / "download_002.jpg"}}));
  call(table, "BatchDownloadSelected", secondRow);
  EXPECT_EQ(ctx_.events().back(), (RecordedEvent{"AppSuccess", "1 个文件都已保存过, 已跳过"}));
  EXPECT_EQ(ctx_.folderDialogRequests().size(), 1u);
  next.shutdown();
}

}  // namespace
}  // namespace fennex::downloads_test

/*
 * Checks that the works listed for the history join two stores: the saved history links decide
 * which entries appear and in what order, and the library record supplies each link's platform,
 * author and title. The tests fill the record through a second connection, save links through the
 * app, and compare both the typed answer and the JSON text the page would get. The second test
 * spoils one store at a time and expects an empty list.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/data_store_fixture.hpp"
#include "app/library_record.hpp"
#include "app/operations.hpp"

namespace fennex::data_store_test {
namespace {

const WorkInfo kSummer{.platform = "抖音", .author = "小鱼", .title = "夏日海边"};
const WorkInfo kWinter{.platform = "抖音", .author = "大鱼", .title = "冬日"};
const WorkInfo kCat{.platform = "快手", .author = "猫", .title = ""};

// The page's call as the bridge makes it: the answer's JSON text.
std::string callFromPage(App& app, const std::string& name) {
  // The operation is looked up by name in the app's own table, so a missing entry or a failing
  // call comes back as readable text in the comparison.
  for (const Operation& op : operationsOf(app)) {
    if (op.name == name) {
      const Outcome outcome = op.invoke(nlohmann::json::array());
      return outcome ? outcome->dump() : "error: " + outcome.error();
    }
  }
  return "no operation " + name;
}

TEST_F(DataStoreTest, HistoryWorksNameTheNewestParseOfEachHistoryLinkTheRecordHolds) {
  const auto app = startApp("http://127.0.0.1:9", context_);
  LibraryRecord record(folder());  // a second connection to the app's record
  record.open();
  record.recordParsedWork("https://v.douyin.com/a/", kSummer);
  record.recordParsedWork("https://v.douyin.com/a/", kWinter);  // parsed again: the newer counts
  record.recordParsedWork("https://v.kuaishou.com/c", kCat);
  record.recordParsedWork("https://v.douyin.com/not-in-history/", kSummer);
  // /a/ is saved last and so leads the history. An answer sorted by newest parse would put /c
  // first.
  for (const char* link : {"https://v.kuaishou.com/c", "https://v.douyin.com/before-the-record/",
                           "https://v.douyin.com/a/"}) {
    ASSERT_TRUE(app->SaveHistory(link).has_value());
  }

  // The history's order (newest first); the link parsed before the record is absent.
  EXPECT_EQ(
      app->LoadHistoryWorks(),
      (std::vector<HistoryWork>{
          {.link = "https://v.douyin.com/a/",
           .platform = "抖音",
           .author = "大鱼",
           .title = "冬日"},
          {.link = "https://v.kuaishou.com/c", .platform = "快手", .author = "猫", .title = ""}}));
  EXPECT_EQ(
      callFromPage(*app, "LoadHistoryWorks"),
      R"([{"link":"https://v.douyin.com/a/","platform":"抖音","author":"大鱼","title":"冬日"},)"
      R"({"link":"https://v.kuaishou.com/c","platform":"快手","author":"猫","title":""}])");

  ASSERT_TRUE(app->ClearHistory().has_value());
  EXPECT_EQ(callFromPage(*app, "LoadHistoryWorks"), "[]");
}

TEST_F(DataStoreTest, HistoryWorksAreNoneWhenTheHistoryCannotBeReadOrTheRecordIsOff) {
  {
    const auto app = startApp("http://127.0.0.1:9", context_);
    LibraryRecord record(folder());
    record.open();
    record.recordParsedWork("https://v.douyin.com/a/", kSummer);
    ASSERT_TRUE(app->SaveHistory("https://v.douyin.com/a/").has_value());
    // Shows that the link is found while the history is readable, so the empty list below must
    // come from the spoiled file.
    ASSERT_EQ(app->LoadHistoryWorks().size(), 1u);

    writeFile(history(), "{not a list");
    EXPECT_EQ(app->LoadHistoryWorks(), std::vector<HistoryWork>{});
  }

  // A record that cannot be opened (its file is a folder) finds nothing; the history still loads.
  ASSERT_TRUE(store_->saveHistory("https://v.douyin.com/a/").has_value());
  // The block above has ended by here, so its app and record no longer hold library.db.
  fs::remove(folder() / "library.db");
  fs::create_directory(folder() / "library.db");
  const auto app = startApp("http://127.0.0.1:9", context_);
  EXPECT_EQ(app->LoadHistoryWorks(), std::vector<HistoryWork>{});
  EXPECT_EQ(app->LoadHistory()->size(), 1u);
}

}  // namespace
}  // namespace fennex::data_store_test

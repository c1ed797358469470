/*
 * Feeds a WorkCatalog hand-made parse answers and checks which work it then reports for a media
 * address. Each test first calls remember() in a deliberate order, since a later work takes over
 * an address it shares with an earlier one, then queries by single address or by a whole list of
 * rows. Results are flattened to short strings such as "author/title", with "(none)" for no match,
 * so expected values can stand in plain tables. The last test runs remember() and workOf() on two
 * threads against one catalog.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/work_catalog.hpp"

namespace fennex {
namespace {

// Images and videos are optional so that a test can tell a work without such a list (nullopt) from
// a list that holds an empty entry.
Response answer(std::int64_t code, const std::string& author, const std::string& title,
                std::string cover, std::optional<std::vector<std::string>> images,
                std::optional<std::vector<std::string>> videos) {
  return Response{.code = code,
                  .message = "",
                  .data = {.platform = "douyin",
                           .title = title,
                           .author = author,
                           .coverUrl = std::move(cover),
                           .videoUrls = std::move(videos),
                           .imageUrls = std::move(images)}};
}

// "author/title" of the work an address belongs to; "(none)" when unknown.
std::string workName(const WorkCatalog& catalog, const std::string& address) {
  const std::optional<WorkInfo> work = catalog.workOf(address);
  // Turning a miss into text lets a table row expect it like any other result, with no separate
  // flag.
  if (!work) return "(none)";
  return work->author + "/" + work->title;
}

TEST(WorkCatalog, KnowsEveryAddressOfTheLastWorkThatNamedIt) {
  WorkCatalog catalog;
  catalog.remember(
      answer(200, "小鱼", "夏日海边", "https://m.example/cover",
             std::vector<std::string>{"https://m.example/1", "", "https://m.example/2"},
             std::vector<std::string>{"https://m.example/v"}));
  // A later work that shares an image and its cover.
  catalog.remember(answer(200, "大鱼", "冬日", "https://m.example/cover",
                          std::vector<std::string>{"https://m.example/2"}, std::nullopt));
  // Answers that are no success name no work, whatever data they carry.
  catalog.remember(
      answer(500, "坏", "坏", "https://m.example/bad", std::nullopt,
             std::vector<std::string>{"https://m.example/1", "https://m.example/bad-video"}));
  // Reuses the first work's video address as its cover: if code 0 counted as success, the lookup
  // of that address below would give "空/空" instead of "小鱼/夏日海边".
  catalog.remember(answer(0, "空", "空", "https://m.example/v", std::nullopt, std::nullopt));

  struct Case {
    const char* address;
    const char* work;
  };
  const Case cases[] = {
      {"https://m.example/1", "小鱼/夏日海边"},
      {"https://m.example/v", "小鱼/夏日海边"},
      {"https://m.example/2", "大鱼/冬日"},
      {"https://m.example/cover", "大鱼/冬日"},
      {"https://m.example/bad", "(none)"},
      {"https://m.example/bad-video", "(none)"},
      {"", "(none)"},
      {"https://m.example/other", "(none)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(workName(catalog, c.address), c.work) << "address: " << c.address;
  }
  // workName() leaves the platform out, so it is checked on its own here.
  EXPECT_EQ(catalog.workOf("https://m.example/1")->platform, "douyin");
}

// A list of several works, as the page builds it, names each row after its own work even where
// works share an address, as works of one account often share a cover.
TEST(WorkCatalog, RowsOfAListOfWorksEachKeepTheirOwnWork) {
  WorkCatalog catalog;
  const std::string cover = "https://m.example/cover";
  using List = std::vector<std::string>;
  // The order of these calls matters: three successful works share the cover, and 乙, the last of
  // them, owns it when it is looked up alone.
  catalog.remember(answer(200, "旧", "旧作", cover, List{"https://m.example/z1"}, std::nullopt));
  catalog.remember(answer(200, "甲", "一", cover, List{"https://m.example/a1"}, std::nullopt));
  catalog.remember(answer(401, "坏", "坏", cover, std::nullopt, List{"https://m.example/bad"}));
  catalog.remember(answer(200, "乙", "二", cover, std::nullopt, List{"https://m.example/b1"}));
  // With an empty cover and no lists, this work's whole listing is one empty row, which only its
  // position in a list can identify.
  catalog.remember(answer(200, "丙", "三", "", std::nullopt, std::nullopt));

  struct Case {
    const char* what;
    List rows;
    std::vector<const char*> works;
  };
  // In the first case both cover rows hold the same address, yet the first must go to 甲 because a1
  // follows it and the second to 乙 because b1 follows it. Lookup by address alone would give 乙 for
  // both.
  const Case cases[] = {
      {"two works sharing a cover; a later work not in the list is passed over",
       {cover, "https://m.example/a1", cover, "https://m.example/b1"},
       {"甲/一", "甲/一", "乙/二", "乙/二"}},
      {"a work with only an empty cover closes the list",
       {cover, "https://m.example/a1", cover, "https://m.example/b1", ""},
       {"甲/一", "甲/一", "乙/二", "乙/二", "丙/三"}},
      {"an older work before a later one",
       {cover, "https://m.example/z1", cover, "https://m.example/a1"},
       {"旧/旧作", "旧/旧作", "甲/一", "甲/一"}},
      {"rows no whole work covers go by their address",
       {"https://m.example/a1", cover, "https://m.example/b1", "https://m.example/bad"},
       {"甲/一", "乙/二", "乙/二", "(none)"}},
      {"a lone shared cover", {cover}, {"乙/二"}},
      {"no rows", {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<std::optional<WorkInfo>> works = catalog.worksOfRows(c.rows);
    std::vector<std::string> names;
    for (const auto& work : works)
      names.push_back(work ? work->author + "/" + work->title : "(none)");
    // The expected names are converted to std::string so that the comparison is by text, not by
    // pointer.
    EXPECT_EQ(names, std::vector<std::string>(c.works.begin(), c.works.end())) << c.what;
  }
}

// Each row's place is its number among its work's cover, images or videos, counting an empty
// entry the page also lists, whatever the row's place in the list.
TEST(WorkCatalog, EachRowKnowsItsKindAndNumberWithinItsWork) {
  WorkCatalog catalog;
  using List = std::vector<std::string>;
  catalog.remember(answer(200, "甲", "一", "https://m.example/c1",
                          List{"https://m.example/i1", "", "https://m.example/i3"},
                          List{"https://m.example/v1", "https://m.example/v2"}));
  // The empty cover puts a second empty row in the list below, this time as a cover rather than an
  // image.
  catalog.remember(answer(200, "乙", "二", "", std::nullopt, List{"https://m.example/w1"}));

  const List rows = {"https://m.example/c1", "https://m.example/i1", "", "https://m.example/i3",
                     "https://m.example/v1", "https://m.example/v2", "", "https://m.example/w1"};
  // Numbers start at 1 and start again for each kind. The empty second image still takes number 2,
  // so i3 is image 3, while the other empty row is 乙's cover 1.
  const std::vector<std::string> expected = {"甲 cover 1", "甲 image 1", "甲 image 2",
                                             "甲 image 3", "甲 video 1", "甲 video 2",
                                             "乙 cover 1", "乙 video 1"};
  std::vector<std::string> places;
  for (const auto& listed : catalog.listingsOfRows(rows)) {
    places.push_back(listed
                         ? listed->work.author + " " + std::string(kindName(listed->place.kind)) +
                               " " + std::to_string(listed->place.number)
                         : "(none)");
  }
  EXPECT_EQ(places, expected);
  // An address alone, as a single download asks.
  const std::optional<ListedMedia> video = catalog.listingOf("https://m.example/v2");
  // Stops the test on a miss, because the next line dereferences the optional.
  ASSERT_TRUE(video.has_value());
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_EQ(video->place, (MediaPlace{.kind = MediaKind::video, .number = 2}));
  EXPECT_FALSE(catalog.listingOf("https://m.example/other"));
}

// The threads share no lock here, so the catalog has to do its own synchronizing. What the reader
// finds depends on timing and is discarded; only the state after both joins is checked.
TEST(WorkCatalog, ParsesAndDownloadsMayUseItAtOnce) {
  WorkCatalog catalog;
  constexpr int kWorks = 200;
  std::thread reader([&] {
    for (int i = 0; i < kWorks; ++i) (void)catalog.workOf("https://m.example/" + std::to_string(i));
  });
  std::thread writer([&] {
    for (int i = 0; i < kWorks; ++i) {
      const std::string n = std::to_string(i);
      catalog.remember(
          answer(200, "a" + n, "t" + n, "https://m.example/" + n, std::nullopt, std::nullopt));
    }
  });
  writer.join();
  reader.join();
  // Each work has its own cover address, so none replaces another and all 200 must still be found,
  // whatever the interleaving was.
  for (int i = 0; i < kWorks; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(workName(catalog, "https://m.example/" + n), "a" + n + "/t" + n);
  }
}

}  // namespace
}  // namespace fennex

/*
 * Exercises the SQLite record that remembers which files were saved and which work each link was
 * parsed as. The fixture gives each test a fresh folder with an open record, and reopen() stands
 * for the next start of the program. Where a test spoils or bulk-fills the database, it closes the
 * record first, works on the file directly and then reopens it. Saved files are found by address
 * or by work and place, parsed works by link alone, and the batch lookups must answer slot by slot
 * in the order asked.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "library_record_fixture.hpp"
#include "support/test_files.hpp"

namespace fennex::library_record_test {
namespace {

TEST_F(LibraryRecordTest, ARecordIsCreatedInWalModeAndReopenedWithItsEntries) {
  ASSERT_TRUE(record_->isOn());
  record_->recordSavedFile(savedFile("https://m.example/v1", kSummer, MediaKind::video, 1,
                                     "小鱼_夏日海边_002.mp4", 123'456));
  record_->recordParsedWork("https://v.douyin.com/abc/", kSummer);
  // Asked through a separate read-only connection. WAL mode is stored in the database file itself,
  // so another connection sees it too.
  EXPECT_EQ(askDatabase(file(), "PRAGMA journal_mode"), "wal");

  reopen();
  ASSERT_TRUE(record_->isOn());
  // An ordinary restart must not count as damage.
  EXPECT_FALSE(record_->takeDamageNotice());
  // Work and place are left empty, so only the address can produce this match.
  EXPECT_EQ(record_->savedFileFor({.address = "https://m.example/v1", .work = {}, .place = {}}),
            found("小鱼_夏日海边_002.mp4", 123'456));
  const std::optional<WorkInfo> work = record_->parsedWorkFor("https://v.douyin.com/abc/");
  ASSERT_TRUE(work.has_value());
  EXPECT_EQ(work->platform, kSummer.platform);
  EXPECT_EQ(work->author, kSummer.author);
  EXPECT_EQ(work->title, kSummer.title);
  EXPECT_EQ(askDatabase(file(), "PRAGMA user_version"), "1");
}

// Every way a file can be no record this version reads: it is set aside with its companions under
// a dated name, the page is to be told once, and a new record works at once.
TEST_F(LibraryRecordTest, ADamagedRecordIsSetAsideAndANewOneStarted) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
  };
  const auto write = [](const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  };
  const Case cases[] = {
      {"not a database", [&](const fs::path& db) { write(db, std::string(8192, 'g')); }},
      {"a real database cut short",
       [&](const fs::path& db) {
         // Half a file still begins with SQLite's signature, so a look at the first bytes alone
         // would take it for a good database. The "-wal" name is built on a copy of the path,
         // which leaves db unchanged.
         fs::resize_file(db, fs::file_size(db) / 2);
         write(fs::path(db) += "-wal", "leftover journal");
       }},
      {"a later version's layout",
       [&](const fs::path& db) {
         // The file stays a healthy database and only its version number changes, so a check for
         // corruption alone would accept it.
         sqlite3* raw = nullptr;
         ASSERT_EQ(sqlite3_open(utf8FromPath(db).c_str(), &raw), SQLITE_OK);
         sqlite3_exec(raw, "PRAGMA user_version = 99", nullptr, nullptr, nullptr);
         sqlite3_close(raw);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A record with enough entries to fill many pages.
    record_.reset();  // Windows removes no file that is open
    // Each case starts from an empty folder; files set aside by the case before would otherwise
    // turn up in the name scan below.
    fs::remove_all(folder_);
    reopen();
    for (int i = 0; i < 2000; ++i) {
      record_->recordSavedFile(savedFile("https://m.example/old/" + std::to_string(i), kSummer,
                                         MediaKind::image, i + 1, "old.jpg"));
    }
    // Closing the last connection makes SQLite fold the journal into the main file, so the
    // spoiling works on the complete database and no open connection writes over it later.
    record_->close();
    c.spoil(file());
    // Kept so that the file found under the new name can be shown to hold the same bytes.
    const std::string spoiled = test::contentsOf(file());

    reopen();
    ASSERT_TRUE(record_->isOn());
    EXPECT_TRUE(record_->takeDamageNotice());
    EXPECT_FALSE(record_->takeDamageNotice());
    std::vector<std::string> aside;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      const std::string name = utf8FromPath(entry.path().filename());
      if (name.starts_with("library.db.damaged-")) aside.push_back(name);
    }
    ASSERT_FALSE(aside.empty());
    // Directory order is unspecified. A name sorts before the same name with a suffix, so after
    // sorting aside[0] is the database and any "-wal" or "-shm" companion follows it.
    std::ranges::sort(aside);
    EXPECT_TRUE(std::regex_match(aside[0], std::regex(R"(library\.db\.damaged-\d{8}-\d{6})")))
        << aside[0];
    EXPECT_EQ(test::contentsOf(folder_ / aside[0]), spoiled);
    // Companions may be there or not, but they must carry the same stamp as the database, because
    // SQLite pairs these files by name.
    for (const std::string& name : aside) {
      EXPECT_TRUE(name == aside[0] || name == aside[0] + "-wal" || name == aside[0] + "-shm")
          << name;
    }

    // This address was among the 2000 recorded above; the new record starts empty and takes
    // nothing over from the old one.
    EXPECT_FALSE(
        record_->savedFileFor({.address = "https://m.example/old/1", .work = {}, .place = {}}));
    record_->recordSavedFile(
        savedFile("https://m.example/new", {}, MediaKind::image, 0, "new.jpg"));
    EXPECT_EQ(record_->savedFileFor({.address = "https://m.example/new", .work = {}, .place = {}}),
              found("new.jpg"));
  }
}

// A data folder that cannot be made leaves the record off; nothing it is asked fails.
TEST_F(LibraryRecordTest, ADataFolderThatCannotBeWrittenTurnsTheRecordOff) {
  // A regular file in the parent's place makes creating the folder fail even for a user whom
  // permission bits would not stop.
  std::ofstream(scratch_.path() / "blocked") << "a file where the folder's parent should be";
  LibraryRecord record(scratch_.path() / "blocked" / "Fennex");
  record.open();
  EXPECT_FALSE(record.isOn());
  record.recordSavedFile(savedFile("https://m.example/a", kSummer, MediaKind::image, 1, "a.jpg"));
  record.recordParsedWork("https://v.douyin.com/abc/", kSummer);
  record.clearParsedWorks();
  const SavedFileQuery query{.address = "https://m.example/a", .work = kSummer, .place = {}};
  EXPECT_FALSE(record.savedFileFor(query));
  // Even when off, the record answers with one slot per query: two queries give two empty
  // optionals, so callers can match results to rows by index.
  EXPECT_EQ(record.savedFilesFor(std::vector{query, query}),
            (std::vector<std::optional<SavedFileFound>>(2)));
  EXPECT_FALSE(record.parsedWorkFor("https://v.douyin.com/abc/"));
  const std::string links[] = {"https://v.douyin.com/abc/"};
  EXPECT_EQ(record.parsedWorksFor(links).size(), 1u);
  EXPECT_FALSE(record.parsedWorksFor(links)[0]);
  // Being off is not the same as having set a damaged file aside, so there is nothing to tell the
  // page.
  EXPECT_FALSE(record.takeDamageNotice());
}

// Three files are recorded: one fully described, one without a title and one with number 0. Most
// queries then start from the match on work, kind and number and change a single part, so a
// failing row names the part that was ignored.
TEST_F(LibraryRecordTest, ASavedFileMatchesByItsAddressOrByItsPlaceInANamedWork) {
  const WorkInfo untitled{.platform = "抖音", .author = "小鱼", .title = ""};
  record_->recordSavedFile(
      savedFile("https://m.example/img?sig=1", kSummer, MediaKind::image, 2, "first.jpg"));
  record_->recordSavedFile(
      savedFile("https://m.example/untitled", untitled, MediaKind::image, 1, "untitled.jpg"));
  // The query with kind video and number 0 agrees with this entry in everything but the address
  // and must still find nothing, because 0 means the place is not known.
  record_->recordSavedFile(
      savedFile("https://m.example/unknown", kSummer, MediaKind::video, 0, "unknown.mp4"));

  struct Case {
    const char* what;
    SavedFileQuery query;
    std::optional<SavedFileFound> expected;
  };
  const auto place = [](MediaKind kind, std::int64_t number) {
    return MediaPlace{.kind = kind, .number = number};
  };
  const Case cases[] = {
      {"the same address, nothing else known",
       {"https://m.example/img?sig=1", {}, {}},
       found("first.jpg")},
      {"the same work, kind and number at another address",
       {"https://cdn.example/img", kSummer, place(MediaKind::image, 2)},
       found("first.jpg")},
      {"another query of the same address is another address",
       {"https://m.example/img?sig=2", {}, {}},
       std::nullopt},
      {"another number",
       {"https://cdn.example/img", kSummer, place(MediaKind::image, 3)},
       std::nullopt},
      {"another kind",
       {"https://cdn.example/img", kSummer, place(MediaKind::video, 2)},
       std::nullopt},
      {"another author",
       {"https://cdn.example/img", {"抖音", "大鱼", "夏日海边"}, place(MediaKind::image, 2)},
       std::nullopt},
      {"another platform",
       {"https://cdn.example/img", {"快手", "小鱼", "夏日海边"}, place(MediaKind::image, 2)},
       std::nullopt},
      {"an empty title never matches by work",
       {"https://cdn.example/other", untitled, place(MediaKind::image, 1)},
       std::nullopt},
      {"an unknown place never matches by work",
       {"https://cdn.example/other", kSummer, place(MediaKind::video, 0)},
       std::nullopt},
      {"an untitled work's file still matches by address",
       {"https://m.example/untitled", {}, {}},
       found("untitled.jpg")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(record_->savedFileFor(c.query), c.expected) << c.what;
  }

  // A later save of the same file is the one found, by address or by work.
  record_->recordSavedFile(
      savedFile("https://m.example/img?sig=1", kSummer, MediaKind::image, 2, "second.jpg", 7));
  // Address and work are the same as for first.jpg. Size 7 instead of 100 shows that path and size
  // both come from the later save.
  EXPECT_EQ(record_->savedFileFor({"https://m.example/img?sig=1", {}, {}}), found("second.jpg", 7));
  EXPECT_EQ(record_->savedFileFor({"https://cdn.example/x", kSummer, place(MediaKind::image, 2)}),
            found("second.jpg", 7));
}

TEST_F(LibraryRecordTest, FiveHundredRowsAreLookedUpAtOnceAmongAHundredThousandRecords) {
  // Filled in one transaction of the test's own: a hundred thousand saves one by one would take
  // the test half a minute.
  record_->close();
  // The || operator joins the row number to each text, so row 199 has author "作者199" and title
  // "作品199". Each row is image number 1, which leaves author and title as the only way to tell the
  // works apart. The table exists already, since SetUp opened the record once.
  fillDatabase(file(),
               "INSERT INTO saved_files (platform, author, title, kind, number, address, "
               "path, size, saved_at) VALUES ('抖音', '作者' || ?1, '作品' || ?1, 'image', "
               "1, 'https://m.example/' || ?1, '/saved/' || ?1 || '.jpg', 100, 0)",
               100'000);
  reopen();
  std::vector<SavedFileQuery> rows;
  std::vector<std::optional<SavedFileFound>> expected;
  for (int i = 0; i < 500; ++i) {
    // Steps of 199 spread the queries over the whole table: the last is 499 * 199 = 99301, still
    // below the 100,000 rows filled.
    const std::string n = std::to_string(i * 199);
    // The three kinds of query alternate, so an answer put in the wrong slot fails the comparison.
    // For i = 2 the number is 398: that row exists, but the query has another host and no work, so
    // nothing may match.
    switch (i % 3) {
      case 0:  // by address
        rows.push_back({.address = "https://m.example/" + n, .work = {}, .place = {}});
        expected.push_back(found(n + ".jpg"));
        break;
      case 1:  // by work
        rows.push_back({.address = "https://cdn.example/" + n,
                        .work = {.platform = "抖音", .author = "作者" + n, .title = "作品" + n},
                        .place = {.kind = MediaKind::image, .number = 1}});
        expected.push_back(found(n + ".jpg"));
        break;
      default:  // never saved
        rows.push_back({.address = "https://cdn.example/" + n, .work = {}, .place = {}});
        expected.push_back(std::nullopt);
    }
  }
  // How fast is a benchmark's question, not this test's: here only what comes back counts.
  EXPECT_EQ(record_->savedFilesFor(rows), expected);
}

TEST_F(LibraryRecordTest, TheNewestParseOfALinkGivesItsWorkUntilParsedWorksAreCleared) {
  const WorkInfo winter{.platform = "抖音", .author = "大鱼", .title = "冬日"};
  record_->recordParsedWork("https://v.douyin.com/abc/", kSummer);
  record_->recordParsedWork("https://v.douyin.com/abc/", winter);
  // A saved file is added to show that clearing the parsed works leaves the saved files alone.
  record_->recordSavedFile(savedFile("https://m.example/a", kSummer, MediaKind::cover, 1, "a.jpg"));
  EXPECT_EQ(record_->parsedWorkFor("https://v.douyin.com/abc/")->author, "大鱼");
  EXPECT_FALSE(record_->parsedWorkFor("https://v.douyin.com/other/"));

  record_->clearParsedWorks();
  EXPECT_FALSE(record_->parsedWorkFor("https://v.douyin.com/abc/"));
  EXPECT_EQ(record_->savedFileFor({"https://m.example/a", {}, {}}), found("a.jpg"));
}

TEST_F(LibraryRecordTest, ManyLinksAreLookedUpAtOnceEachAsAlone) {
  const WorkInfo winter{.platform = "抖音", .author = "大鱼", .title = "冬日"};
  record_->recordParsedWork("https://v.douyin.com/a/", kSummer);
  record_->recordParsedWork("https://v.douyin.com/b/", kSummer);
  record_->recordParsedWork("https://v.douyin.com/a/", winter);
  // One link is asked for twice and one was never parsed. Each asked link keeps its own slot, so
  // b, none, a, b must give 小鱼, (none), 大鱼, 小鱼, with the later parse winning for a.
  const std::vector<std::string> links = {"https://v.douyin.com/b/", "https://v.douyin.com/none/",
                                          "https://v.douyin.com/a/", "https://v.douyin.com/b/"};

  const std::vector<std::optional<WorkInfo>> works = record_->parsedWorksFor(links);

  ASSERT_EQ(works.size(), links.size());
  std::vector<std::string> authors;
  for (const auto& work : works) authors.push_back(work ? work->author : "(none)");
  EXPECT_EQ(authors, (std::vector<std::string>{"小鱼", "(none)", "大鱼", "小鱼"}));
  EXPECT_EQ(works[2]->title, "冬日");
  EXPECT_EQ(works[2]->platform, "抖音");
}

// Four threads share one record object, and each looks up its own entry right after writing it, so
// a save has to be visible as soon as recordSavedFile returns.
TEST_F(LibraryRecordTest, ThreadsMayRecordAndLookUpAtOnce) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Thread and loop numbers make 4 * 50 = 200 distinct addresses. Work and place repeat
        // across the threads, so the final count of 200 also shows that entries differing only in
        // address stay separate rows.
        const std::string address =
            "https://m.example/" + std::to_string(t) + "/" + std::to_string(i);
        record_->recordSavedFile(savedFile(address, kSummer, MediaKind::image, i + 1, "f.jpg"));
        EXPECT_TRUE(record_->savedFileFor({address, {}, {}})) << address;
      }
    });
  }
  // All threads must have ended before the rows are counted, and before the objects their lambdas
  // capture by reference go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(askDatabase(file(), "SELECT count(*) FROM saved_files"),
            std::to_string(kThreads * kEach));
}

}  // namespace
}  // namespace fennex::library_record_test

/*
 * Drives a data store over a throwaway folder and checks what it leaves on disk, what it reads
 * back, which error text it returns and which events reach the recorded context. Tests plant a
 * file or folder at the path of the credentials, history or settings, call the store, then compare
 * exact bytes or decoded values. Persistence is shown by a second App or DataStore over the same
 * folder. Concurrency is shown by threads sharing one store, with results compared after the
 * joins. The last tests draw history hashes without a store, once from a scripted source.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/data_store_fixture.hpp"
#include "app/history_hash.hpp"
#include "app/library_record.hpp"
#include "support/scripted_server.hpp"

namespace fennex::data_store_test {
namespace {

// Keeps order and duplicates, so a comparison against its result checks the sequence of the list
// and not just its members.
std::vector<std::string> urlsOf(const std::vector<HistoryItem>& items) {
  std::vector<std::string> urls;
  for (const HistoryItem& item : items) urls.push_back(item.url);
  return urls;
}

// True when text matches the pattern: 9 a digit, A a letter or digit, anything else itself.
bool hasShape(std::string_view text, std::string_view pattern) {
  // Equal lengths make pattern[i] valid for each i below and force the whole text to match, not a
  // prefix of it.
  if (text.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The character functions are undefined for negative values, which a plain char can hold for
    // bytes above 0x7F.
    auto c = static_cast<unsigned char>(text[i]);
    bool fits = pattern[i] == '9'   ? std::isdigit(c) != 0
                : pattern[i] == 'A' ? std::isalnum(c) != 0
                                    : text[i] == pattern[i];
    if (!fits) return false;
  }
  return true;
}

// The links of a loaded list; one entry "(absent)" for an absent list.
std::vector<std::string> urlsOf(const std::optional<std::vector<HistoryItem>>& items) {
  // An empty list gives {} and an absent one {"(absent)"}, so a test expecting no entries still
  // fails on a damaged file, and nothing dereferences an empty optional.
  if (!items) return {"(absent)"};
  return urlsOf(*items);
}

// History entries made by hand, oldest times, so that fresh ones stand out.
std::vector<HistoryItem> oldEntries(int count) {
  std::vector<HistoryItem> items;
  for (int i = 0; i < count; ++i) {
    std::string n = std::to_string(i);
    // Pads to the 16 characters of a real hash: 7 gives fifteen "h" and "7", 12 gives fourteen and
    // "12". The times are equal, so only the position in the list tells which entry is older; the
    // last is the oldest.
    items.push_back({.hash = std::string(16 - n.size(), 'h') + n,
                     .url = "https://v.example/" + n,
                     .time = "2001-01-01 00:00:00"});
  }
  return items;
}

// The C library's time zone set from TZ for one scope; the earlier zone comes back after it.
class ScopedTimeZone {
 public:
  // The member is built before the body runs, so TZ already holds the new zone when the C library
  // reads it.
  explicit ScopedTimeZone(const char* zone) : zone_(std::in_place, "TZ", zone) { readTimeZone(); }
  ~ScopedTimeZone() {
    // The variable must be restored before the zone is read again. Left to the member's own
    // destructor, that would happen after this body, and the library would keep the test's zone
    // for later tests. This is why zone_ is an optional.
    zone_.reset();
    readTimeZone();
  }
  // A copy would restore TZ a second time, possibly in the middle of another scope.
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  // The C library keeps its own copy of the zone, so changing TZ alone is not sure to reach later
  // time conversions.
  static void readTimeZone() {
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
  }
  std::optional<ScopedEnv> zone_;
};

// ---- the key ----

TEST_F(DataStoreTest, SavedKeyIsProtectedAnnouncedAndReadBack) {
  const std::string key = "sk-0123456789abcdef";

  auto saved = store_->setApikey(key);

  ASSERT_TRUE(saved.has_value()) << saved.error();
  // Comparing the whole list also rules out a second event or one of another name.
  EXPECT_EQ(context_.events(), (std::vector<RecordedEvent>{{"AppSuccess", "密钥已保存"}}));
  std::string stored = contentsOf(credentials());
  EXPECT_EQ(stored.find(key), std::string::npos) << "the key is never written in the clear";
  EXPECT_EQ(store_->storedApikey(), key);

  // A new run of the program reads the same key.
  RecordingContext laterContext;
  auto later = startApp("http://127.0.0.1:9", laterContext);
  EXPECT_EQ(later->GetApikey(), key);
  later->shutdown();
}

TEST_F(DataStoreTest, KeyIsUsedAsGivenUntilARestartTrimsIt) {
  // The key in memory shows in the parse request's "sign".
  test::ScriptedServer service(
      [](test::ScriptedExchange& exchange) { exchange.reply(200, {}, R"({"code":500})"); });
  // Gives the "sign" of the newest request. The service collects the requests of both apps, so
  // back() belongs to the app called last, provided the request has arrived by the time
  // SendHttpRequest returns. The text "(no request)" makes a missing request a failed comparison
  // instead of a call to back() on an empty list.
  auto signSent = [&](App& app) {
    app.SendHttpRequest("https://v.example/1");
    auto requests = service.requests();
    if (requests.empty()) return std::string("(no request)");
    return nlohmann::json::parse(requests.back().body).at("sign").get<std::string>();
  };
  RecordingContext firstContext;
  auto first = startApp(service.origin(), firstContext);

  ASSERT_TRUE(first->SetApikey(" sk-key with inner blank \n").has_value());
  // The key set in this run goes out with its outer blank and line break, so saving must not alter
  // the copy in memory.
  EXPECT_EQ(signSent(*first), " sk-key with inner blank \n");

  RecordingContext laterContext;
  // The second app starts while the first still runs, so it can only know the key from the shared
  // data folder.
  auto later = startApp(service.origin(), laterContext);
  EXPECT_EQ(signSent(*later), "sk-key with inner blank");
  EXPECT_EQ(later->GetApikey(), "sk-key with inner blank");
  first->shutdown();
  later->shutdown();
}

TEST_F(DataStoreTest, PlainTextCredentialsReadAsTheTrimmedKey) {
  struct Case {
    const char* stored;
    const char* key;
  };
  // Trimming goes by whole UTF-8 characters, not bytes: e2 80 a8 is removed while e2 80 8b, which
  // shares its first two bytes, stays. Blanks inside the key are kept, and a file of blanks alone
  // gives the empty key.
  const Case cases[] = {
      {"sk-plain\n", "sk-plain"},
      {"\t sk-plain \r\n", "sk-plain"},
      {"\xe3\x80\x80sk-plain\xc2\xa0\xe2\x80\xa8", "sk-plain"},  // U+3000, U+00A0, U+2028
      {"\xc2\x85sk-plain\xe2\x80\x8a", "sk-plain"},              // U+0085, U+200A
      {"sk plain", "sk plain"},
      {"sk-plain\xe2\x80\x8b", "sk-plain\xe2\x80\x8b"},  // U+200B is no white space
      {"密钥", "密钥"},
      {" \n\t", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    writeFile(credentials(), c.stored);
    EXPECT_EQ(store_->storedApikey(), c.key) << "stored: " << c.stored;
  }

  // The next save replaces the plain text with the protected form.
  ASSERT_TRUE(store_->setApikey("sk-plain").has_value());
  // The plain file held exactly this text, so finding none of it shows that the old contents are
  // gone as well as that the new ones are protected.
  EXPECT_EQ(contentsOf(credentials()).find("sk-plain"), std::string::npos);
  EXPECT_EQ(store_->storedApikey(), "sk-plain");
}

TEST_F(DataStoreTest, MissingCredentialsGiveTheEmptyKeyAndCreateNothing) {
  // SetUp has already called loadKey(), so the folder check below covers that read as well as this
  // one.
  EXPECT_EQ(store_->storedApikey(), "");
  EXPECT_FALSE(fs::exists(folder())) << "reading never creates the data folder";
}

TEST_F(DataStoreTest, FailedKeySaveReturnsTheSystemsErrorAndAnnouncesNothing) {
  // The data folder cannot be made.
  writeFile(root_ / "blocked", "a file, not a folder");
  {
    // Lives in an inner scope so that APPDATA points at the fixture's root again before the second
    // half of the test.
    ScopedEnv blocked("APPDATA", utf8FromPath(root_ / "blocked").c_str());
    DataStore store(root_ / "blocked" / "Fennex", slot_);
    auto saved = store.setApikey("sk-new");
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error(), notAFolderError("mkdir", root_ / "blocked" / "Fennex"));
  }
  // The file cannot be replaced.
  fs::create_directories(credentials());
  // A folder now stands at the credentials path. The new contents can be prepared, but the final
  // rename onto that path fails, and the error names the target.
  auto saved = store_->setApikey("sk-new");
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), isAFolderError("rename", credentials()));

  // Covers both failures, since the blocked store was given the same slot as the fixture's.
  EXPECT_TRUE(context_.events().empty());
}

// ---- the history ----

TEST_F(DataStoreTest, SavedLinksComeBackNewestFirstWithHashAndLocalTime) {
  // Works out the expected time without the C library's local zone, which would otherwise be used
  // to check itself. It shifts UTC by eight hours and formats that: 20:30 UTC becomes 04:30 of the
  // next day.
  auto localNow = [] {
    const std::time_t inZone = std::time(nullptr) + 8 * 3600;
    const std::tm parts = *std::gmtime(&inZone);  // no other thread here uses gmtime
    char text[32];
    // The text is 19 characters, so it fits, and strftime returns that length without the closing
    // null.
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts));
  };
  std::string before;
  std::string after;
  {
    // Eight hours east of UTC, so that a time taken in UTC would show. The zone's name has three
    // letters, as Windows' C library wants.
    const ScopedTimeZone zone("TST-8");
    before = localNow();
    for (const char* link : {"https://v.example/1", "https://v.example/2", "https://v.example/3"}) {
      auto saved = store_->saveHistory(link);
      ASSERT_TRUE(saved.has_value()) << saved.error();
    }
    after = localNow();
  }

  auto items = store_->loadHistory();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(urlsOf(*items), (std::vector<std::string>{"https://v.example/3", "https://v.example/2",
                                                      "https://v.example/1"}));
  std::set<std::string> hashes;
  for (const HistoryItem& item : *items) {
    EXPECT_TRUE(hasShape(item.hash, "AAAAAAAAAAAAAAAA")) << item.hash;
    EXPECT_TRUE(hasShape(item.time, "9999-99-99 99:99:99")) << item.time;
    // With fixed widths and the year first, comparing the texts compares the times. The range from
    // before to after allows for a second passing during the saves.
    EXPECT_GE(item.time, before);
    EXPECT_LE(item.time, after);
    hashes.insert(item.hash);
  }
  // A set drops duplicates, so three members mean that no two entries share a hash.
  EXPECT_EQ(hashes.size(), 3u);
  EXPECT_TRUE(context_.events().empty()) << "saving the history announces nothing";
}

TEST_F(DataStoreTest, FileHasTheExactLayout) {
  ASSERT_TRUE(store_->saveHistory("https://v.example/a?x=1&y=<2>").has_value());
  ASSERT_TRUE(store_->saveHistory("https://v.example/b").has_value());
  auto items = store_->loadHistory();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  // The newest entry comes first, so the link saved second is at index 0.
  const HistoryItem& b = (*items)[0];
  const HistoryItem& a = (*items)[1];

  EXPECT_EQ(a.url, "https://v.example/a?x=1&y=<2>") << "read back unchanged";
  EXPECT_EQ(contentsOf(history()),
            "[\n"
            "  {\n"
            "    \"hash\": \"" +
                b.hash +
                "\",\n"
                "    \"url\": \"https://v.example/b\",\n"
                "    \"time\": \"" +
                b.time +
                "\"\n"
                "  },\n"
                "  {\n"
                "    \"hash\": \"" +
                a.hash +
                "\",\n"
                "    \"url\": \"https://v.example/a?x=1\\u0026y=\\u003c2\\u003e\",\n"
                "    \"time\": \"" +
                a.time +
                "\"\n"
                "  }\n"
                "]");
}

TEST_F(DataStoreTest, ResavedLinkMovesToTheFrontWithAFreshHashAndTime) {
  std::vector<HistoryItem> seeded = oldEntries(4);
  writeFile(history(), encodeHistory(seeded));

  ASSERT_TRUE(store_->saveHistory(seeded[2].url).has_value());

  auto items = store_->loadHistory();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 4u);
  EXPECT_EQ((*items)[0].url, seeded[2].url);
  EXPECT_NE((*items)[0].hash, seeded[2].hash);
  // The seeded time lies in 2001, so a fresh one differs even if the test runs within a single
  // second.
  EXPECT_NE((*items)[0].time, seeded[2].time);
  // The others keep their order and their entries untouched.
  for (auto [index, original] : {std::pair{1, 0}, {2, 1}, {3, 3}}) {
    // index is the place after the save, original the place in the seed: the order 0, 1, 2, 3 has
    // become 2, 0, 1, 3.
    EXPECT_EQ((*items)[index].url, seeded[original].url);
    EXPECT_EQ((*items)[index].hash, seeded[original].hash);
    EXPECT_EQ((*items)[index].time, seeded[original].time);
  }
}

TEST_F(DataStoreTest, HistoryKeepsTheNewestFifty) {
  // Exactly at the limit, so one more link has to push one out.
  std::vector<HistoryItem> seeded = oldEntries(50);
  writeFile(history(), encodeHistory(seeded));

  ASSERT_TRUE(store_->saveHistory("https://v.example/new").has_value());

  auto items = store_->loadHistory();
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 50u);
  EXPECT_EQ(items->front().url, "https://v.example/new");
  // The new link takes place 0 and seeded[0] moves to 1, so seeded[48] ends at 49 and seeded[49]
  // is dropped.
  EXPECT_EQ((*items)[49].url, seeded[48].url) << "the oldest entry is the one that goes";

  // A file somebody grew past the limit is cut back on the next save.
  writeFile(history(), encodeHistory(oldEntries(60)));
  ASSERT_TRUE(store_->saveHistory("https://v.example/newer").has_value());
  // Sixty entries and the new one make 61, so this save drops eleven at once and not just one.
  EXPECT_EQ(store_->loadHistory()->size(), 50u);
}

TEST_F(DataStoreTest, ConcurrentSavesLoseNothingAndReadersNeverSeeAHalfFile) {
  constexpr int kThreads = 8;
  constexpr int kLinksEach = 6;  // 48 links: all fit under the limit of 50
  std::atomic<bool> saving{true};
  std::atomic<int> damagedReads{0};
  std::thread reader([&] {
    while (saving.load()) {
      // A missing file counts as an empty list, so reads made before the first save are not
      // counted as damage.
      if (!store_->loadHistory().has_value()) damagedReads.fetch_add(1);
    }
  });
  std::vector<std::thread> savers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while the threads run; the counters are
    // shared by reference and therefore atomic.
    savers.emplace_back([&, t] {
      for (int i = 0; i < kLinksEach; ++i) {
        std::string link = "https://v.example/" + std::to_string(t) + "/" + std::to_string(i);
        if (!store_->saveHistory(link).has_value()) failures.fetch_add(1);
      }
    });
  }
  // The order matters: the reader has to run until the last save is done, and it ends only once
  // the flag is cleared, so joining it earlier would hang.
  for (std::thread& saver : savers) saver.join();
  saving.store(false);
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(damagedReads.load(), 0);
  // Decodes the file itself, so the check does not lean on the store that wrote it.
  auto items = decodeHistory(contentsOf(history()));
  ASSERT_TRUE(items.has_value()) << "the file is valid";
  std::set<std::string> urls;
  std::set<std::string> hashes;
  for (const HistoryItem& item : *items) {
    urls.insert(item.url);
    hashes.insert(item.hash);
  }
  // The three counts differ in what they catch: 48 entries mean that no save overwrote another, 48
  // links that none was stored twice, and 48 hashes that no two saves drew the same one.
  EXPECT_EQ(items->size(), std::size_t{kThreads * kLinksEach});
  EXPECT_EQ(urls.size(), std::size_t{kThreads * kLinksEach});
  EXPECT_EQ(hashes.size(), std::size_t{kThreads * kLinksEach});
}

TEST_F(DataStoreTest, DamagedOrMissingHistory) {
  EXPECT_EQ(urlsOf(store_->loadHistory()), std::vector<std::string>{}) << "no file: the empty list";
  EXPECT_FALSE(fs::exists(folder())) << "reading never creates the data folder";

  // Damage covers more than broken JSON: valid JSON that is no list, entries of the wrong type and
  // text after the list count too. An empty file is also damaged, unlike a missing one.
  for (const char* damaged : {"{", "{}", "null", "", "[1]", "[{\"url\": 5}]", "[] []"}) {
    writeFile(history(), damaged);
    EXPECT_FALSE(store_->loadHistory().has_value()) << "file: " << damaged;
  }

  // The next save starts a new list.
  ASSERT_TRUE(store_->saveHistory("https://v.example/fresh").has_value());
  // The loop leaves "[] []" in the file, so this also shows that a save does not fail on contents
  // it cannot decode.
  auto items = store_->loadHistory();
  ASSERT_TRUE(items.has_value());
  EXPECT_EQ(urlsOf(*items), std::vector<std::string>{"https://v.example/fresh"});

  // A file that cannot be read is no list either.
  fs::remove(history());
  // A folder at this path exists but cannot be read as a file, which must not pass for the missing
  // file that gives an empty list.
  fs::create_directory(history());
  EXPECT_FALSE(store_->loadHistory().has_value());
}

TEST_F(DataStoreTest, ClearLeavesExactlyAnEmptyListAndAnnouncesIt) {
  ASSERT_TRUE(store_->saveHistory("https://v.example/1").has_value());

  auto cleared = store_->clearHistory();

  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_EQ(contentsOf(history()), "[]");
  EXPECT_EQ(urlsOf(store_->loadHistory()), std::vector<std::string>{});
  // The save before the clearing adds no event, so the list holds only this one.
  EXPECT_EQ(context_.events(), (std::vector<RecordedEvent>{{"AppSuccess", "历史记录已清空"}}));
}

TEST_F(DataStoreTest, ClearingTheHistoryForgetsTheParsedWorksButNotTheSavedFiles) {
  const auto app = startApp("http://127.0.0.1:9", context_);
  LibraryRecord record(folder());  // a second connection to the app's record
  // Opened after the app has started on the same folder, and before anything is recorded through
  // it.
  record.open();
  const WorkInfo work{.platform = "抖音", .author = "小鱼", .title = "夏日海边"};
  record.recordParsedWork("https://v.douyin.com/abc/", work);
  // No a.jpg is written to disk: the test is about the entry in the record, not the picture.
  record.recordSavedFile({.work = work,
                          .place = {.kind = MediaKind::image, .number = 1},
                          .address = "https://m.example/a.jpg",
                          .path = root_ / "a.jpg",
                          .size = 5});

  // Goes through the App, because the fixture's store is built from a folder and a slot alone and
  // is handed no record.
  ASSERT_TRUE(app->ClearHistory().has_value());
  EXPECT_FALSE(record.parsedWorkFor("https://v.douyin.com/abc/"));
  // Work and place are left empty, so the address alone has to find the entry.
  EXPECT_TRUE(record.savedFileFor({.address = "https://m.example/a.jpg", .work = {}, .place = {}}));
}

TEST_F(DataStoreTest, ClearThatCannotWriteReturnsTheErrorWithoutAnEvent) {
  fs::create_directories(history());
  auto cleared = store_->clearHistory();
  ASSERT_FALSE(cleared.has_value());
  EXPECT_EQ(cleared.error(), isAFolderError("rename", history()));
  // Success may be announced only after the file has been replaced, and here that step fails.
  EXPECT_TRUE(context_.events().empty());
}

// ---- the settings ----

TEST_F(DataStoreTest, FileNamingIsTheNumberUntilChangedAndOutlivesTheRun) {
  EXPECT_EQ(store_->fileNaming(), FileNaming::number);
  EXPECT_FALSE(fs::exists(folder())) << "reading never creates the data folder";

  ASSERT_TRUE(store_->setFileNaming(FileNaming::work).has_value());
  EXPECT_EQ(contentsOf(settings()), R"({"fileNaming":"work"})");
  EXPECT_EQ(store_->fileNaming(), FileNaming::work);
  // A new run of the program reads the same choice.
  EXPECT_EQ(DataStore(folder(), slot_).fileNaming(), FileNaming::work);

  // Going back to the default writes it out and does not remove the key, as the next check shows.
  ASSERT_TRUE(store_->setFileNaming(FileNaming::number).has_value());
  EXPECT_EQ(contentsOf(settings()), R"({"fileNaming":"number"})");
  EXPECT_EQ(DataStore(folder(), slot_).fileNaming(), FileNaming::number);
  EXPECT_TRUE(context_.events().empty()) << "saving the choice announces nothing";
}

TEST_F(DataStoreTest, DamagedSettingsReadAsTheNumberAndAreReplacedOnTheNextSave) {
  struct Case {
    const char* stored;
    FileNaming naming;
  };
  // Only the exact text "work" under a top-level "fileNaming" counts; other keys beside it do no
  // harm. The object that lacks its closing brace gives the number although its value could be
  // made out, so a file that does not parse is not used in part.
  const Case cases[] = {
      {R"({"fileNaming": "work"})", FileNaming::work},
      {R"({"older": 1, "fileNaming":"work"})", FileNaming::work},
      {R"({"fileNaming":"Work"})", FileNaming::number},
      {R"({"fileNaming":"title"})", FileNaming::number},
      {R"({"fileNaming":1})", FileNaming::number},
      {R"({"naming":"work"})", FileNaming::number},
      {R"(["fileNaming","work"])", FileNaming::number},
      {R"("work")", FileNaming::number},
      {R"({"fileNaming":"work")", FileNaming::number},
      {"null", FileNaming::number},
      {"", FileNaming::number},
      {"\xff\xfe", FileNaming::number},
  };
  for (const Case& c : cases) {
    writeFile(settings(), c.stored);
    EXPECT_EQ(store_->fileNaming(), c.naming) << "file: " << c.stored;
  }

  ASSERT_TRUE(store_->setFileNaming(FileNaming::work).has_value());
  EXPECT_EQ(contentsOf(settings()), R"({"fileNaming":"work"})");

  // A file that cannot be read gives the number too.
  fs::remove(settings());
  // As with the history, a folder stands in for a file that exists but cannot be read.
  fs::create_directory(settings());
  EXPECT_EQ(store_->fileNaming(), FileNaming::number);
}

TEST_F(DataStoreTest, EachSettingKeepsTheOthersAndTheKeysItDoesNotKnow) {
  // With no file yet, these are the defaults: skipping is on, the other two are off.
  EXPECT_TRUE(store_->skipSaved());
  EXPECT_FALSE(store_->folderPerWork());
  EXPECT_FALSE(store_->readClipboard());

  writeFile(settings(), R"({"fromANewerVersion":{"x":[1,2]},"fileNaming":"work"})");
  ASSERT_TRUE(store_->setSkipSaved(false).has_value());
  ASSERT_TRUE(store_->setFolderPerWork(true).has_value());
  ASSERT_TRUE(store_->setReadClipboard(true).has_value());
  ASSERT_TRUE(store_->setFileNaming(FileNaming::number).has_value());
  // A changed key keeps its place and a new one goes to the end, in the order of the calls. So
  // fileNaming, set last, still stands second, and the unknown key passes through with its nested
  // value.
  EXPECT_EQ(contentsOf(settings()),
            R"({"fromANewerVersion":{"x":[1,2]},"fileNaming":"number","skipSaved":false,)"
            R"("folderPerWork":true,"readClipboard":true})");
  // A new run of the program reads the same choices.
  const DataStore next(folder(), slot_);
  EXPECT_FALSE(next.skipSaved());
  EXPECT_TRUE(next.folderPerWork());
  EXPECT_TRUE(next.readClipboard());
  EXPECT_EQ(next.fileNaming(), FileNaming::number);

  // A value of another type reads as unset; a file that is no object is replaced by the one key.
  writeFile(settings(), R"({"skipSaved":"no","folderPerWork":1,"readClipboard":null})");
  // Each value has the wrong type, so the defaults come back: true for skipSaved, false for the
  // others. The number 1 does not count as true.
  EXPECT_TRUE(store_->skipSaved());
  EXPECT_FALSE(store_->folderPerWork());
  EXPECT_FALSE(store_->readClipboard());
  for (const char* damaged : {R"(["skipSaved",false])", R"({"skipSaved":false)", "\xff"}) {
    writeFile(settings(), damaged);
    ASSERT_TRUE(store_->setFolderPerWork(true).has_value());
    // Nothing is picked out of a damaged file: the skipSaved values visible in two of these texts
    // do not come back.
    EXPECT_EQ(contentsOf(settings()), R"({"folderPerWork":true})") << "file: " << damaged;
  }
}

TEST_F(DataStoreTest, SettingsSavedAtTheSameTimeAreAllKept) {
  // Each thread sets its own setting over and over; a write that read the file outside the lock
  // would put back another thread's older value.
  std::vector<std::thread> threads;
  for (int round = 0; round < 20; ++round) {
    threads.clear();
    // The value flips from round to round, so after the first round a lost write leaves the old
    // value behind and shows. Writing the same value each time would hide it.
    const bool on = round % 2 == 0;
    threads.emplace_back([&] { EXPECT_TRUE(store_->setSkipSaved(on).has_value()); });
    threads.emplace_back([&] { EXPECT_TRUE(store_->setFolderPerWork(on).has_value()); });
    threads.emplace_back([&] { EXPECT_TRUE(store_->setReadClipboard(on).has_value()); });
    threads.emplace_back([&] {
      EXPECT_TRUE(store_->setFileNaming(on ? FileNaming::work : FileNaming::number).has_value());
    });
    // The threads hold references to this round's "on", so they must end before the round does.
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(store_->skipSaved(), on) << round;
    ASSERT_EQ(store_->folderPerWork(), on) << round;
    ASSERT_EQ(store_->readClipboard(), on) << round;
    ASSERT_EQ(store_->fileNaming(), on ? FileNaming::work : FileNaming::number) << round;
  }
}

TEST_F(DataStoreTest, SettingsAreReplacedWholeAsTheHistoryIs) {
  // The file has to exist before a second name can be given to it.
  ASSERT_TRUE(store_->setFileNaming(FileNaming::number).has_value());
  // A second name for the old file: rewriting in place would change what it shows.
  fs::create_hard_link(settings(), folder() / "settings-before.json");

  ASSERT_TRUE(store_->setFileNaming(FileNaming::work).has_value());

  // The hard link still shows the old text, so settings.json now names a new file that took the
  // place of the old one.
  EXPECT_EQ(contentsOf(folder() / "settings-before.json"), R"({"fileNaming":"number"})");
  EXPECT_EQ(contentsOf(settings()), R"({"fileNaming":"work"})");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder())) {
    files.push_back(utf8FromPath(entry.path().filename()));
  }
  // Folder iteration has no defined order.
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"settings-before.json", "settings.json"}))
      << "no temporary file stays behind";
}

TEST_F(DataStoreTest, FailedSettingsSaveReturnsTheSystemsErrorAndKeepsTheOldChoice) {
  // The data folder cannot be made.
  writeFile(root_ / "blocked", "a file, not a folder");
  DataStore blocked(root_ / "blocked" / "Fennex", slot_);
  auto saved = blocked.setFileNaming(FileNaming::work);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), notAFolderError("mkdir", root_ / "blocked" / "Fennex"));

  // The file cannot be replaced.
  fs::create_directories(settings());
  // A folder at the settings path makes the final rename fail, as it does for the key and the
  // history.
  saved = store_->setFileNaming(FileNaming::work);
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), isAFolderError("rename", settings()));
  EXPECT_EQ(store_->fileNaming(), FileNaming::number);
  EXPECT_TRUE(context_.events().empty());
}

TEST_F(DataStoreTest, ConcurrentSettingsSavesEachLeaveAWholeFile) {
  constexpr int kThreads = 4;
  constexpr int kSavesEach = 10;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSavesEach; ++i) {
        // Threads next to each other write opposite values at the same step: for i = 0, thread 0
        // writes number and thread 1 writes work.
        const FileNaming naming = (t + i) % 2 ? FileNaming::work : FileNaming::number;
        if (!store_->setFileNaming(naming).has_value()) failures.fetch_add(1);
        // Reading and the other stores' files go on alongside.
        (void)store_->fileNaming();
        // Only thread 0 saves links, so history writes overlap the settings writes of the other
        // threads.
        if (t == 0 && !store_->saveHistory("https://v.example/" + std::to_string(i))) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  const std::string text = contentsOf(settings());
  // Which save comes last is open, so either value is right; a cut or mixed text matches neither.
  EXPECT_TRUE(text == R"({"fileNaming":"work"})" || text == R"({"fileNaming":"number"})") << text;
}

// ---- the hash ----

TEST(HistoryHash, DrawsAgainUntilNoEntryHasIt) {
  // The scripted source gives "aaaa..." (taken), then "bbbb..." (also taken), then "cccc...".
  std::vector<HistoryItem> taken = {{.hash = std::string(16, 'a'), .url = "u1", .time = ""},
                                    {.hash = std::string(16, 'b'), .url = "u2", .time = ""}};
  int calls = 0;
  std::string hash = newHistoryHash(taken, [&](std::size_t bound) {
    // 26 small letters, 26 capitals and 10 digits make 62 choices for each character.
    EXPECT_EQ(bound, 62u);
    // Integer division gives 0 for calls 0 to 15, 1 for 16 to 31 and 2 for 32 to 47, which spells
    // sixteen "a", then "b", then "c".
    return static_cast<std::size_t>(calls++ / 16);
  });
  EXPECT_EQ(hash, std::string(16, 'c'));
  // Three draws of 16 characters: a taken hash is thrown away whole, not changed in one place.
  EXPECT_EQ(calls, 48);
}

TEST(HistoryHash, UsesTheWholeAlphabet) {
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    // 200 hashes of 16 characters make 3200 draws. With an even choice among 62, the chance that
    // some character never appears is far below one in a billion, so the test does not fail by
    // luck.
    for (char c : newHistoryHash({})) seen.insert(c);
  }
  const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The set yields its characters in code order, digits before capitals before small letters, so
  // the alphabet is sorted the same way first. Equality also shows that no character outside the
  // alphabet was drawn.
  EXPECT_EQ(std::string(seen.begin(), seen.end()), [&] {
    std::string sorted = alphabet;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }());
}

}  // namespace
}  // namespace fennex::data_store_test

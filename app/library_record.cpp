/*
 * Keeps saved files and parsed works in an SQLite database and answers look-ups through prepared
 * statements. Nothing is stored or found until open() succeeds; it opens and checks the file, and
 * on damage renames it and tries once more. The recording and look-up calls take the mutex, treat
 * a null database_ as off, and turn an SQLite error into a line on stderr and an empty result. The
 * connection and its statements live in one Database object, so resetting that pointer closes
 * everything.
 */
#include "app/library_record.hpp"

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "app/sqlite_database.hpp"
#include "base/calendar_time.hpp"
#include "base/utf8_path.hpp"
#include "platform/data_folder.hpp"

namespace fennex {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFileName = "library.db";
// SQLite's companions of the database file, which travel with it.
constexpr std::string_view kCompanions[] = {"-wal", "-shm"};

// The layout this version writes and reads; a later change raises it and migrates.
constexpr std::int64_t kLayoutVersion = 1;
constexpr const char* kLayout = R"sql(
CREATE TABLE IF NOT EXISTS saved_files (
  id INTEGER PRIMARY KEY,
  platform TEXT NOT NULL,
  author TEXT NOT NULL,
  title TEXT NOT NULL,
  kind TEXT NOT NULL,
  number INTEGER NOT NULL,
  address TEXT NOT NULL,
  path TEXT NOT NULL,
  size INTEGER NOT NULL,
  saved_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS saved_files_by_address ON saved_files (address);
CREATE INDEX IF NOT EXISTS saved_files_by_work
  ON saved_files (platform, author, title, kind, number);
CREATE TABLE IF NOT EXISTS parsed_works (
  id INTEGER PRIMARY KEY,
  link TEXT NOT NULL,
  platform TEXT NOT NULL,
  author TEXT NOT NULL,
  title TEXT NOT NULL,
  parsed_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS parsed_works_by_link ON parsed_works (link);
PRAGMA user_version = 1;
)sql";

// Newest first is the order of insertion (the row id), which a clock set back cannot upset. Each
// look-up reads the newest id from its own index, with no sorting.
constexpr std::string_view kFindSaved = R"sql(
SELECT path, size FROM saved_files WHERE id = max(
  coalesce((SELECT max(id) FROM saved_files WHERE address = ?1), 0),
  coalesce((SELECT max(id) FROM saved_files
             WHERE platform = ?2 AND author = ?3 AND title = ?4 AND kind = ?5 AND number = ?6), 0))
)sql";

constexpr auto kUserOnly = fs::perms::owner_read | fs::perms::owner_write;

// Failures that say the file is no database we can read, as opposed to one we may not write.
bool meansDamage(int code) {
  // SQLITE_ERROR and SQLITE_SCHEMA take in a file whose tables do not fit the statements, such as
  // one with a missing column. SQLITE_BUSY and SQLITE_CANTOPEN are not listed, so a locked or
  // unwritable database stays where it is.
  return code == SQLITE_CORRUPT || code == SQLITE_NOTADB || code == SQLITE_FORMAT ||
         code == SQLITE_ERROR || code == SQLITE_SCHEMA || code == SQLITE_MISMATCH;
}

fs::path withSuffix(const fs::path& file, std::string_view suffix) {
  // += extends the name itself, where / would add a path component: "library.db" and "-wal" give
  // "library.db-wal".
  fs::path named = file;
  named += pathFromUtf8(suffix);
  return named;
}

// The database and its companions are the user's alone: the file is made before SQLite opens it,
// and SQLite gives the companions it creates the database file's mode. Files an older run left
// wider are narrowed.
void makePrivateFiles(const fs::path& file) {
  if (!fs::exists(file)) {
    // Append mode creates the file without emptying one that appeared after the check. SQLite
    // takes a zero-length file as a new database.
    std::ofstream created(file, std::ios::binary | std::ios::app);
    if (!created) throw sqlite::Error(SQLITE_CANTOPEN, "cannot create " + utf8FromPath(file));
  }
  std::error_code ignored;
  fs::permissions(file, kUserOnly, ignored);
  for (std::string_view companion : kCompanions) {
    const fs::path path = withSuffix(file, companion);
    if (fs::exists(path, ignored)) fs::permissions(path, kUserOnly, ignored);
  }
}

std::int64_t now() {
  return static_cast<std::int64_t>(std::time(nullptr));
}

std::string damageStamp() {
  const std::tm local = localCalendarTime(std::time(nullptr));
  char text[32];
  // strftime returns the length without the terminating null: 15 for a four-digit year, well
  // within the buffer.
  const std::size_t length = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return std::string(text, length);
}

}  // namespace

// The open connection with its statements, present only while the record is on. It does no locking
// of its own: the caller must hold LibraryRecord's mutex.
struct LibraryRecord::Database {
  sqlite::Connection db;  // first, so that the statements are finalised before it closes
  sqlite::Statement insertSaved;
  sqlite::Statement insertParsed;
  sqlite::Statement findSaved;
  sqlite::Statement findParsed;
  sqlite::Statement clearParsed;

  // Opens the file, checks it and brings its layout up to this version's.
  static std::unique_ptr<Database> open(const fs::path& file) {
    makePrivateFiles(file);
    // If a later step throws, this pointer destroys the half-made object and its connection, which
    // LibraryRecord::open() relies on before it renames the file.
    auto opened = std::make_unique<Database>();
    opened->db = sqlite::open(file);
    sqlite3* db = opened->db.get();
    // Waits up to 5 seconds for another connection's lock before a statement fails as busy.
    sqlite3_busy_timeout(db, 5000);
    // The check answers "ok" or a description of what is wrong, so the text has to be compared.
    // Throwing SQLITE_CORRUPT is what makes the caller set the file aside.
    if (const std::string check = sqlite::firstText(db, "PRAGMA quick_check"); check != "ok") {
      throw sqlite::Error(SQLITE_CORRUPT, "quick check: " + check);
    }
    // SQLite answers with the mode in force, which may be the old one, instead of reporting an
    // error. SQLITE_CANTOPEN does not count as damage, so the file is kept in place and the record
    // stays off.
    if (const std::string mode = sqlite::firstText(db, "PRAGMA journal_mode = WAL");
        mode != "wal") {
      throw sqlite::Error(SQLITE_CANTOPEN, "journal mode stays " + mode);
    }
    // With the WAL journal a crash loses at most the last entries, never the file.
    sqlite::execute(db, "PRAGMA synchronous = NORMAL");
    const std::int64_t version = std::stoll(sqlite::firstText(db, "PRAGMA user_version"));
    // SQLITE_FORMAT counts as damage, so a file at version 2 is set aside whole and not written to
    // in a layout unknown here.
    if (version > kLayoutVersion) {
      throw sqlite::Error(SQLITE_FORMAT, "layout " + std::to_string(version) + " is newer than " +
                                             std::to_string(kLayoutVersion));
    }
    // A new file reports version 0. Tables, indexes and version number commit together, so an
    // interruption leaves 0 and the next start repeats the work.
    if (version < kLayoutVersion) {
      sqlite::Transaction layout(db);
      sqlite::execute(db, kLayout);
      layout.commit();
    }
    // Statements are prepared after the layout step because preparing one fails while its table is
    // missing.
    opened->insertSaved = sqlite::prepare(
        db,
        "INSERT INTO saved_files (platform, author, title, kind, number, address, path, size, "
        "saved_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    opened->insertParsed =
        sqlite::prepare(db,
                        "INSERT INTO parsed_works (link, platform, author, title, parsed_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)");
    opened->findSaved = sqlite::prepare(db, kFindSaved);
    opened->findParsed = sqlite::prepare(
        db,
        "SELECT platform, author, title FROM parsed_works WHERE link = ?1 ORDER BY id DESC "
        "LIMIT 1");
    opened->clearParsed = sqlite::prepare(db, "DELETE FROM parsed_works");
    return opened;
  }

  // Binds the address as ?1 and the work's fields as ?2 to ?6. The SQL takes the larger of two
  // ids, one found by address and one by work: 12 and 30 give row 30. A side without a match
  // counts as 0, which no inserted row gets, so two misses find nothing.
  std::optional<SavedFileFound> find(const SavedFileQuery& query) const {
    sqlite::Use use(findSaved);
    use.bind(query.address);
    if (query.work.title.empty() || query.place.number <= 0) {
      // A work matches only with a title and a known number; NULL equals nothing. (Tests of the
      // parameters inside the SQL would make SQLite plan the statement anew at every use.)
      for (int unused = 0; unused < 5; ++unused) use.bindNull();
    } else {
      use.bind(query.work.platform)
          .bind(query.work.author)
          .bind(query.work.title)
          .bind(kindName(query.place.kind))
          .bind(query.place.number);
    }
    if (!use.step()) return std::nullopt;
    return SavedFileFound{.path = pathFromUtf8(use.text(0)), .size = use.number(1)};
  }

  // The link is compared byte for byte, so a different letter case makes it another link.
  std::optional<WorkInfo> findWork(const std::string& link) const {
    sqlite::Use use(findParsed);
    use.bind(link);
    if (!use.step()) return std::nullopt;
    return WorkInfo{.platform = use.text(0), .author = use.text(1), .title = use.text(2)};
  }
};

// Only stores the folder; the disk is not touched until open().
LibraryRecord::LibraryRecord(fs::path folder) : folder_(std::move(folder)) {}

// Defined here because destroying the unique_ptr needs the complete Database type, which the
// header only declares.
LibraryRecord::~LibraryRecord() = default;

fs::path LibraryRecord::file() const {
  return folder_ / pathFromUtf8(kFileName);
}

// Holds the lock throughout, so other calls wait until the outcome is settled. A repeated call
// drops the current connection first, and each failing return leaves database_ null, the off
// state.
void LibraryRecord::open() {
  std::lock_guard lock(mutex_);
  database_.reset();
  if (auto made = platform::createPrivateFolder(folder_); !made) {
    std::fprintf(stderr, "library record: off: %s\n", made.error().c_str());
    return;
  }
  const fs::path path = file();
  try {
    database_ = Database::open(path);
    return;
  } catch (const sqlite::Error& fault) {
    if (!meansDamage(fault.code())) {
      std::fprintf(stderr, "library record: off: %s: %s\n", utf8FromPath(path).c_str(),
                   fault.what());
      return;
    }
    // The failed connection is closed by now, so the files can be moved on every system.
    const fs::path aside = withSuffix(path, ".damaged-" + damageStamp());
    std::error_code error;
    fs::rename(path, aside, error);
    // The companions take the same stamp and keep their suffix, so they still match the renamed
    // database, and the new library.db does not start beside an old journal.
    for (std::string_view companion : kCompanions) {
      std::error_code ignored;
      if (fs::exists(withSuffix(path, companion), ignored)) {
        fs::rename(withSuffix(path, companion), withSuffix(aside, companion), ignored);
      }
    }
    if (error) {
      std::fprintf(stderr, "library record: off: %s is damaged (%s) and cannot be set aside: %s\n",
                   utf8FromPath(path).c_str(), fault.what(), error.message().c_str());
      return;
    }
    std::fprintf(stderr, "library record: %s is damaged (%s); set aside as %s, starting anew\n",
                 utf8FromPath(path).c_str(), fault.what(), utf8FromPath(aside.filename()).c_str());
    // Set before the second try, so the notice is due even if the new database cannot be opened.
    damaged_ = true;
  }
  // The last try, on a path that is now free. Another failure leaves the record off without more
  // renaming.
  try {
    database_ = Database::open(path);
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: off: %s: %s\n", utf8FromPath(path).c_str(), fault.what());
  }
}

void LibraryRecord::close() {
  std::lock_guard lock(mutex_);
  database_.reset();
}

bool LibraryRecord::isOn() const {
  std::lock_guard lock(mutex_);
  return database_ != nullptr;
}

bool LibraryRecord::takeDamageNotice() {
  std::lock_guard lock(mutex_);
  // Reads and clears the flag under one lock, so two callers cannot both get true for the same
  // damage.
  return std::exchange(damaged_, false);
}

void LibraryRecord::recordSavedFile(const SavedFileEntry& entry) {
  std::lock_guard lock(mutex_);
  if (!database_) return;
  try {
    // The binds fill ?1 to ?9 in order, so this chain must follow insertSaved's column list.
    // Saving the same address again adds a row, and look-ups take the newest.
    sqlite::Use(database_->insertSaved)
        .bind(entry.work.platform)
        .bind(entry.work.author)
        .bind(entry.work.title)
        .bind(kindName(entry.place.kind))
        .bind(entry.place.number)
        .bind(entry.address)
        .bind(utf8FromPath(entry.path))
        .bind(entry.size)
        .bind(now())
        .step();
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: a saved file went unrecorded: %s\n", fault.what());
  }
}

void LibraryRecord::recordParsedWork(const std::string& link, const WorkInfo& work) {
  std::lock_guard lock(mutex_);
  if (!database_) return;
  try {
    // A link parsed again gets another row; findParsed picks the one with the highest id.
    sqlite::Use(database_->insertParsed)
        .bind(link)
        .bind(work.platform)
        .bind(work.author)
        .bind(work.title)
        .bind(now())
        .step();
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: a parsed work went unrecorded: %s\n", fault.what());
  }
}

void LibraryRecord::clearParsedWorks() {
  std::lock_guard lock(mutex_);
  if (!database_) return;
  try {
    sqlite::Use(database_->clearParsed).step();
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: parsed works not cleared: %s\n", fault.what());
  }
}

// An empty answer can mean no match, a record that is off or a failed look-up; only the failure
// leaves a message.
std::optional<SavedFileFound> LibraryRecord::savedFileFor(const SavedFileQuery& query) const {
  std::lock_guard lock(mutex_);
  if (!database_) return std::nullopt;
  try {
    return database_->find(query);
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: look-up failed: %s\n", fault.what());
    return std::nullopt;
  }
}

std::vector<std::optional<SavedFileFound>> LibraryRecord::savedFilesFor(
    std::span<const SavedFileQuery> queries) const {
  // Sized before the off check, so answer i belongs to query i and the lengths agree even when
  // nothing can be looked up.
  std::vector<std::optional<SavedFileFound>> found(queries.size());
  std::lock_guard lock(mutex_);
  if (!database_) return found;
  try {
    // One read transaction: one snapshot and one lock for every row.
    sqlite::Transaction reading(database_->db.get());
    for (std::size_t row = 0; row < queries.size(); ++row)
      found[row] = database_->find(queries[row]);
    reading.commit();
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: look-up failed: %s\n", fault.what());
    // Drops the answers found before the fault too, so a failed batch reads as no matches and not
    // as a partial list.
    return std::vector<std::optional<SavedFileFound>>(queries.size());
  }
  return found;
}

std::optional<WorkInfo> LibraryRecord::parsedWorkFor(const std::string& link) const {
  std::lock_guard lock(mutex_);
  if (!database_) return std::nullopt;
  try {
    return database_->findWork(link);
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: look-up failed: %s\n", fault.what());
    return std::nullopt;
  }
}

std::vector<std::optional<WorkInfo>> LibraryRecord::parsedWorksFor(
    std::span<const std::string> links) const {
  // One slot per link, in the same order; historyWorks indexes both lists together and depends on
  // this.
  std::vector<std::optional<WorkInfo>> found(links.size());
  std::lock_guard lock(mutex_);
  if (!database_) return found;
  try {
    sqlite::Transaction reading(database_->db.get());
    for (std::size_t at = 0; at < links.size(); ++at) found[at] = database_->findWork(links[at]);
    reading.commit();
  } catch (const sqlite::Error& fault) {
    std::fprintf(stderr, "library record: look-up failed: %s\n", fault.what());
    return std::vector<std::optional<WorkInfo>>(links.size());
  }
  return found;
}

}  // namespace fennex

#pragma once

// The library record tests' fixture: a data folder of each test's own, a record over it, and the
// raw SQLite access the tests need to inspect or spoil the file.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <memory>
#include <string>

#include "app/library_record.hpp"
#include "base/utf8_path.hpp"
#include "support/temp_folder.hpp"

namespace fennex::library_record_test {

namespace fs = std::filesystem;

inline const WorkInfo kSummer{.platform = "抖音", .author = "小鱼", .title = "夏日海边"};

inline SavedFileEntry savedFile(std::string address, WorkInfo work, MediaKind kind,
                                std::int64_t number, std::string name, std::int64_t size = 100) {
  return {.work = std::move(work),
          .place = {.kind = kind, .number = number},
          .address = std::move(address),
          .path = pathFromUtf8("/saved/" + name),
          .size = size};
}

inline SavedFileFound found(const std::string& name, std::int64_t size = 100) {
  return {.path = pathFromUtf8("/saved/" + name), .size = size};
}

// The first column of the first row of `sql`, run on its own connection to `file`.
inline std::string askDatabase(const fs::path& file, const char* sql) {
  sqlite3* raw = nullptr;
  EXPECT_EQ(sqlite3_open_v2(utf8FromPath(file).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr),
            SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db.get(), sql, -1, &statement, nullptr), SQLITE_OK) << sql;
  std::string value;
  if (sqlite3_step(statement) == SQLITE_ROW) {
    if (const auto* text = sqlite3_column_text(statement, 0))
      value = reinterpret_cast<const char*>(text);
  }
  sqlite3_finalize(statement);
  return value;
}

// Runs `insert`, whose one parameter is the row's number, for rows 0 to count - 1 in one
// transaction.
inline void fillDatabase(const fs::path& file, const char* insert, int count) {
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(utf8FromPath(file).c_str(), &raw), SQLITE_OK);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
  ASSERT_EQ(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db.get(), insert, -1, &statement, nullptr), SQLITE_OK) << insert;
  for (int row = 0; row < count; ++row) {
    sqlite3_bind_int(statement, 1, row);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_DONE);
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
  ASSERT_EQ(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
}

class LibraryRecordTest : public ::testing::Test {
 protected:
  void SetUp() override { reopen(); }

  // A new record over the folder, as the next run of the program opens it.
  void reopen() {
    record_.reset();
    record_ = std::make_unique<LibraryRecord>(folder_);
    record_->open();
  }

  fs::path file() const { return folder_ / "library.db"; }

  const test::TempFolder scratch_{"fennex-record"};
  const fs::path folder_ = scratch_.path() / "Fennex";
  std::unique_ptr<LibraryRecord> record_;
};

}  // namespace fennex::library_record_test

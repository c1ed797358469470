#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/unique_handle.hpp"

// A thin, owning layer over the SQLite C interface: handles that close themselves, statements
// bound by parameter (never by splicing text into SQL), and failures as exceptions that keep
// SQLite's result code, so that a caller can tell a damaged file from one it may not write.
namespace fennex::sqlite {

using Connection = base::UniqueHandle<sqlite3, sqlite3_close_v2>;
using Statement = base::UniqueHandle<sqlite3_stmt, sqlite3_finalize>;

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  // The primary result code (SQLITE_CORRUPT, SQLITE_READONLY...).
  int code() const { return code_ & 0xff; }

 private:
  int code_;
};

// Opens (creating when missing) the database at `path` for reading and writing.
Connection open(const std::filesystem::path& path);
// Runs fixed SQL text that takes no parameters.
void execute(sqlite3* db, const char* sql);
Statement prepare(sqlite3* db, std::string_view sql);
// The first column of the first row of fixed SQL text, as text (empty without a row).
std::string firstText(sqlite3* db, const char* sql);

// One use of a prepared statement: binds from 1, steps, and on leaving resets the statement and
// clears its bindings so that it is ready for the next use.
class Use {
 public:
  explicit Use(const Statement& statement) : statement_(statement.get()) {}
  Use(const Use&) = delete;
  Use& operator=(const Use&) = delete;
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }

  Use& bind(std::string_view text);
  Use& bind(std::int64_t number);
  // NULL, which equals nothing.
  Use& bindNull();
  // true while a row is there to read; false once done.
  bool step();
  std::string text(int column) const;
  std::int64_t number(int column) const;

 private:
  sqlite3_stmt* statement_;
  int next_ = 1;
};

// A transaction that rolls back unless committed.
class Transaction {
 public:
  explicit Transaction(sqlite3* db);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();
  void commit();

 private:
  sqlite3* db_;
  bool open_ = true;
};

}  // namespace fennex::sqlite

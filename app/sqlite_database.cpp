/*
 * Turns bad SQLite result codes into a thrown Error. The connection from open is passed on as a
 * raw pointer; prepare makes a statement from it, which a Use binds, steps and reads. Transaction
 * brackets such work, and its destructor rolls back what was not committed.
 */
#include "app/sqlite_database.hpp"

#include "base/utf8_path.hpp"

namespace fennex::sqlite {
namespace {

[[noreturn]] void fail(sqlite3* db, int code) {
  throw Error(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

void check(sqlite3* db, int code) {
  if (code != SQLITE_OK) fail(db, code);
}

}  // namespace

Connection open(const std::filesystem::path& path) {
  sqlite3* raw = nullptr;
  // The handle is returned even on failure, to carry the message and to be closed.
  const int code = sqlite3_open_v2(utf8FromPath(path).c_str(), &raw,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  Connection db(raw);
  if (code != SQLITE_OK) throw Error(code, db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(code));
  // Extended codes are kept in Error but masked by its code(): SQLITE_READONLY_DBMOVED (1032)
  // reads there as SQLITE_READONLY (8).
  sqlite3_extended_result_codes(db.get(), 1);
  return db;
}

void execute(sqlite3* db, const char* sql) {
  check(db, sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* raw = nullptr;
  const int code = sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &raw, nullptr);
  Statement statement(raw);
  check(db, code);
  return statement;
}

std::string firstText(sqlite3* db, const char* sql) {
  const Statement statement = prepare(db, sql);
  // Declared after the statement, so destroyed before it: the reset still has a live handle.
  Use use(statement);
  return use.step() ? use.text(0) : std::string();
}

Use& Use::bind(std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's bytes may go after this call.
  // Each bind advances next_, so calls must follow the parameters' order.
  check(sqlite3_db_handle(statement_),
        sqlite3_bind_text64(statement_, next_++, text.data(), text.size(), SQLITE_TRANSIENT,
                            SQLITE_UTF8));
  return *this;
}

Use& Use::bind(std::int64_t number) {
  check(sqlite3_db_handle(statement_), sqlite3_bind_int64(statement_, next_++, number));
  return *this;
}

Use& Use::bindNull() {
  check(sqlite3_db_handle(statement_), sqlite3_bind_null(statement_, next_++));
  return *this;
}

bool Use::step() {
  const int code = sqlite3_step(statement_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  fail(sqlite3_db_handle(statement_), code);
}

std::string Use::text(int column) const {
  const auto* bytes = sqlite3_column_text(statement_, column);
  // Asked after the text, because fetching it may convert the value and change its size.
  const int size = sqlite3_column_bytes(statement_, column);
  if (bytes == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
}

std::int64_t Use::number(int column) const {
  return sqlite3_column_int64(statement_, column);
}

Transaction::Transaction(sqlite3* db) : db_(db) {
  execute(db_, "BEGIN");
}

Transaction::~Transaction() {
  if (open_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit() {
  execute(db_, "COMMIT");
  // Not reached when COMMIT throws, so the destructor still rolls back.
  open_ = false;
}

}  // namespace fennex::sqlite

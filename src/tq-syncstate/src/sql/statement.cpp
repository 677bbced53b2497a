/*
 * Binds, steps and reads one prepared statement. Bind calls report nothing themselves: the first
 * failure is kept and step returns it, so calls can be chained and checked once. RowReader treats
 * columns alike, keeping the first type mismatch. On release the handle goes back to its cache, or
 * is finalized when it has none.
 */
#include "tq/syncstate/sql/statement.hpp"

#include <sqlite3.h>

#include <utility>

#include "statement_cache.hpp"

namespace tq::syncstate::sql {

namespace {

// Must run before any other call on the connection, which could replace the recorded code and
// message. The plain result stands in when the connection recorded no error.
SqlError statement_error(sqlite3_stmt* handle, int result) {
  sqlite3* db = sqlite3_db_handle(handle);
  int code = sqlite3_extended_errcode(db);
  if (code == SQLITE_OK) code = result;
  return SqlError{code, sqlite3_errmsg(db)};
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "null";
  }
}

}  // namespace

Statement::Statement(sqlite3_stmt* handle, StatementCache* cache, std::string sql)
    : handle_(handle), cache_(cache), sql_(std::move(sql)) {}

Statement::Statement(Statement&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)),
      cache_(std::exchange(other.cache_, nullptr)),
      sql_(std::move(other.sql_)),
      bind_failure_(std::move(other.bind_failure_)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, nullptr);
    cache_ = std::exchange(other.cache_, nullptr);
    sql_ = std::move(other.sql_);
    bind_failure_ = std::move(other.bind_failure_);
  }
  return *this;
}

Statement::~Statement() { release(); }

void Statement::release() {
  if (!handle_) return;
  if (cache_) {
    cache_->give_back(std::move(sql_), handle_);
  } else {
    sqlite3_finalize(handle_);
  }
  handle_ = nullptr;
}

void Statement::remember_bind_failure(int result) {
  if (result != SQLITE_OK && !bind_failure_) bind_failure_ = statement_error(handle_, result);
}

Statement& Statement::bind(int index, std::int64_t value) {
  remember_bind_failure(sqlite3_bind_int64(handle_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_STATIC makes SQLite keep only the pointer, so the caller's text must stay alive and
  // unchanged until the last step or until the parameter is bound anew.
  remember_bind_failure(sqlite3_bind_text64(handle_, index, value.data(), value.size(),
                                            SQLITE_STATIC, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, std::span<const std::uint8_t> bytes) {
  // A null data pointer would bind NULL, so an empty value is bound as a zero-length blob.
  int result = bytes.empty()
                   ? sqlite3_bind_zeroblob(handle_, index, 0)
                   : sqlite3_bind_blob64(handle_, index, bytes.data(), bytes.size(), SQLITE_STATIC);
  remember_bind_failure(result);
  return *this;
}

Statement& Statement::bind(int index, std::nullopt_t) {
  remember_bind_failure(sqlite3_bind_null(handle_, index));
  return *this;
}

std::expected<bool, SqlError> Statement::step() {
  // A failed bind keeps the statement from running at all; rewind does not clear it.
  if (bind_failure_) return std::unexpected(*bind_failure_);
  int result = sqlite3_step(handle_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  return std::unexpected(statement_error(handle_, result));
}

// Steps to the end and drops any rows, so a statement that yields rows still completes.
std::expected<void, SqlError> Statement::run() {
  for (;;) {
    auto row = step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return {};
  }
}

// Bindings survive a reset. Its result only repeats the error of the last step, so it is ignored.
void Statement::rewind() { sqlite3_reset(handle_); }

std::vector<std::string> Statement::column_names() const {
  std::vector<std::string> names;
  int count = sqlite3_column_count(handle_);
  for (int i = 0; i < count; ++i) names.emplace_back(sqlite3_column_name(handle_, i));
  return names;
}

// Answers true only when the value may be read. The type is checked first because SQLite would
// convert silently, turning the text 12x into the integer 12. A permitted NULL answers false
// without recording a failure. Text in an integer column 1 named kind records "invalid column type
// text at index 1 (kind)".
bool RowReader::expect(int column, int type, bool null_allowed) {
  if (failure_) return false;
  int actual = sqlite3_column_type(statement_.handle(), column);
  if (actual == type) return true;
  if (actual == SQLITE_NULL && null_allowed) return false;
  const char* name = sqlite3_column_name(statement_.handle(), column);
  failure_ = SqlError{SQLITE_MISMATCH, std::string("invalid column type ") + type_name(actual) +
                                           " at index " + std::to_string(column) + " (" +
                                           (name ? name : "?") + ")"};
  return false;
}

// The 0 after a mismatch looks like a real value, so the caller has to check for a failure before
// using what it read.
std::int64_t RowReader::int64(int column) {
  return expect(column, SQLITE_INTEGER, false) ? sqlite3_column_int64(statement_.handle(), column)
                                               : 0;
}

std::optional<std::int64_t> RowReader::optional_int64(int column) {
  if (!expect(column, SQLITE_INTEGER, true)) return std::nullopt;
  return sqlite3_column_int64(statement_.handle(), column);
}

std::string RowReader::text(int column) {
  if (!expect(column, SQLITE_TEXT, false)) return std::string();
  return column_text(column);
}

std::optional<std::string> RowReader::optional_text(int column) {
  if (!expect(column, SQLITE_TEXT, true)) return std::nullopt;
  return column_text(column);
}

std::string RowReader::column_text(int column) const {
  auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement_.handle(), column));
  // The size is asked for after the text, since fetching the text may convert the value and change
  // its length. Using it keeps embedded zero bytes.
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.handle(), column));
  return data ? std::string(data, size) : std::string();
}

std::optional<std::vector<std::uint8_t>> RowReader::optional_blob(int column) {
  if (!expect(column, SQLITE_BLOB, true)) return std::nullopt;
  auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_.handle(), column));
  auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement_.handle(), column));
  // SQLite gives a null pointer for a zero-length blob, so that becomes an empty vector, while a
  // NULL column has already answered nullopt.
  return data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>();
}

}  // namespace tq::syncstate::sql

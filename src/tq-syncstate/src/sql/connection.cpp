/*
 * Owns one SQLite connection and compiles SQL on it. Statements from prepare_cached point back at
 * the connection's cache and return to it when released, so they have to be released before the
 * connection closes. Failures come back as SqlError values that hold their own copy of the text.
 */
#include "tq/syncstate/sql/connection.hpp"

#include <sqlite3.h>

#include <utility>

#include "statement_cache.hpp"

namespace tq::syncstate::sql {

Connection::Connection(sqlite3* db, std::size_t cache_capacity)
    : db_(db), cache_(std::make_unique<StatementCache>(cache_capacity)) {}

// The cache sits on the heap, so cached statements in use keep a valid pointer to it across the
// move.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  cache_.reset();  // finalizes the idle statements before the connection goes
  // SQLite delays this close until the last unfinalized statement is gone, so one from prepare may
  // outlive the connection object.
  if (db_) sqlite3_close_v2(db_);
  db_ = nullptr;
}

std::expected<Connection, SqlError> Connection::open(const std::string& path, int flags,
                                                     std::size_t cache_capacity) {
  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (result != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the detailed error and must be
    // closed after that is read.
    SqlError error{result, db ? sqlite3_errmsg(db) : sqlite3_errstr(result)};
    if (db) error.code = sqlite3_extended_errcode(db);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(error));
  }
  // From here on results carry the extended code, such as 2067 for a unique violation rather than
  // plain 19.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db, cache_capacity);
}

SqlError Connection::error_for(int result) const {
  int code = sqlite3_extended_errcode(db_);
  if (code == SQLITE_OK) code = result;
  return SqlError{code, sqlite3_errmsg(db_)};
}

std::expected<void, SqlError> Connection::execute_batch(const std::string& sql) {
  char* message = nullptr;
  // Runs the statements in order and stops at the first failure; the earlier ones stay in effect
  // unless the caller's transaction undoes them.
  int result = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (result == SQLITE_OK) return {};
  SqlError error{sqlite3_extended_errcode(db_), message ? message : sqlite3_errstr(result)};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

std::expected<Statement, SqlError> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* handle = nullptr;
  int result = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr);
  if (result != SQLITE_OK) return std::unexpected(error_for(result));
  return Statement(handle, nullptr, std::string());
}

// A statement is out of the cache while in use, so a second use of the same SQL at the same time
// compiles its own.
std::expected<Statement, SqlError> Connection::prepare_cached(std::string_view sql) {
  // The key travels with the statement and back, so a cache hit allocates nothing.
  if (auto idle = cache_->take(sql); idle.statement) {
    return Statement(idle.statement, cache_.get(), std::move(idle.sql));
  }
  sqlite3_stmt* handle = nullptr;
  int result = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()),
                                  SQLITE_PREPARE_PERSISTENT, &handle, nullptr);
  if (result != SQLITE_OK) return std::unexpected(error_for(result));
  return Statement(handle, cache_.get(), std::string(sql));
}

bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

std::int64_t Connection::total_changes() const { return sqlite3_total_changes64(db_); }

}  // namespace tq::syncstate::sql

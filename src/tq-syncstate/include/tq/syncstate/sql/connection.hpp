#pragma once

// One SQLite connection with a small cache of prepared statements. Opened without SQLite's own
// mutex: the owner makes sure that one thread at a time uses the connection and every statement
// prepared from it. Extended result codes are on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "tq/syncstate/sql/sql_error.hpp"
#include "tq/syncstate/sql/statement.hpp"

struct sqlite3;

namespace tq::syncstate::sql {

class Connection {
 public:
  // Opens `path` with the given sqlite3_open_v2 flags; the cache keeps up to `cache_capacity`
  // idle statements, dropping the least recently used first.
  static std::expected<Connection, SqlError> open(const std::string& path, int flags,
                                                  std::size_t cache_capacity);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements separated by semicolons, in order, stopping at the first
  // failure (whose statements before it stay done).
  std::expected<void, SqlError> execute_batch(const std::string& sql);
  // Prepares one statement for this call only.
  std::expected<Statement, SqlError> prepare(std::string_view sql);
  // Takes an idle statement for `sql` from the cache, or prepares one that goes back to the
  // cache when it is destroyed.
  std::expected<Statement, SqlError> prepare_cached(std::string_view sql);

  // Whether a transaction is open: one begun, or one a savepoint started.
  bool in_transaction() const;

  std::int64_t last_insert_rowid() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  // Rows changed by every INSERT, UPDATE or DELETE since the connection opened.
  std::int64_t total_changes() const;

  // The connection's current failure, with `result` as the code when SQLite has none recorded.
  SqlError error_for(int result) const;

  sqlite3* handle() const { return db_; }

 private:
  Connection(sqlite3* db, std::size_t cache_capacity);
  void close();

  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache> cache_;
};

}  // namespace tq::syncstate::sql

#include <sqlite3.h>

#include <string>

#include "schema.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

namespace {

// Room for every statement of a sync pass and of the Finder reads, so that none is prepared
// again while they take turns.
constexpr std::size_t kStatementCacheCapacity = 32;
constexpr int kBusyTimeoutMs = 5000;

using Opened = std::expected<sql::Connection, StateError>;

StateResult<int> read_user_version(sql::Connection& db) {
  auto statement = db.prepare("PRAGMA user_version");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  sql::RowReader read(*statement);
  auto version = *row ? read.int64(0) : 0;
  if (read.failed()) return std::unexpected(read.failure());
  return static_cast<int>(version);
}

// Passes only when the check's first row is exactly "ok".
StateResult<void> check(sql::Connection& db, const char* pragma) {
  auto statement = db.prepare(pragma);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(StateError::Corrupt{});
  sql::RowReader read(*statement);
  auto verdict = read.optional_text(0);
  if (read.failed()) return std::unexpected(read.failure());
  if (verdict != "ok") return std::unexpected(StateError::Corrupt{});
  return {};
}

// The busy timeout goes first: switching a new file to WAL takes a lock, and the other
// process (the app and the drive extension start together) may hold it for a moment.
StateResult<void> apply_connection_settings(sql::Connection& db) {
  const auto busy_timeout = "PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMs);
  for (const auto& pragma : {busy_timeout, std::string("PRAGMA journal_mode = WAL"),
                             std::string("PRAGMA foreign_keys = ON"),
                             std::string("PRAGMA synchronous = NORMAL")}) {
    if (auto done = db.execute_batch(pragma); !done) return std::unexpected(std::move(done.error()));
  }
  return {};
}

// Creates or migrates in one deferred transaction, so a failure leaves the old file as it was.
StateResult<void> upgrade(sql::Connection& db, int version, NameKeyRule name_key) {
  auto upgraded = sql::in_transaction(db, sql::Begin::deferred, [&]() -> StateResult<void> {
    if (auto done = db.execute_batch(schema::kTables); !done)
      return std::unexpected(std::move(done.error()));
    if (auto done = schema::migrate(db, version, name_key); !done)
      return std::unexpected(std::move(done.error()));
    if (auto done = db.execute_batch(schema::kIndexes); !done)
      return std::unexpected(std::move(done.error()));
    if (auto done = db.execute_batch("PRAGMA user_version = " + std::to_string(Store::kSchemaVersion));
        !done)
      return std::unexpected(std::move(done.error()));
    return {};
  });
  if (!upgraded) return upgraded;
  return check(db, "PRAGMA integrity_check(1)");
}

Opened open_current(const std::string& path, NameKeyRule name_key) {
  auto db = sql::Connection::open(
      path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
      kStatementCacheCapacity);
  if (!db) return std::unexpected(std::move(db.error()));
  if (auto set = apply_connection_settings(*db); !set) return std::unexpected(std::move(set.error()));
  auto version = read_user_version(*db);
  if (!version) return std::unexpected(std::move(version.error()));
  if (*version > Store::kSchemaVersion) {
    return std::unexpected(StateError::SchemaTooNew{*version, Store::kSchemaVersion});
  }
  auto ready = *version == Store::kSchemaVersion ? check(*db, "PRAGMA quick_check(1)")
                                                 : upgrade(*db, *version, name_key);
  if (!ready) return std::unexpected(std::move(ready.error()));
  return std::move(*db);
}

// A file SQLite finds damaged or foreign cannot be used at all; every other failure (busy,
// cannot open, I/O, full disk) is worth reporting as it is.
StateError classify(StateError error) {
  if (const auto* failure = error.sqlite()) {
    if (failure->primary() == SQLITE_CORRUPT || failure->primary() == SQLITE_NOTADB) {
      return StateError::Corrupt{};
    }
  }
  return error;
}

}  // namespace

StateResult<Store> Store::open(const std::filesystem::path& path, NameKeyRule name_key) {
  const std::string& text = path.native();
  if (text.find('\0') != std::string::npos) {
    return std::unexpected(sql::SqlError{SQLITE_MISUSE, "path holds a NUL byte"});
  }
  auto db = open_current(text, name_key);
  if (!db) return std::unexpected(classify(std::move(db.error())));
  return Store(std::move(*db), name_key);
}

void remove_database_files(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(path.native() + suffix, ignored);
  }
}

StateResult<void> Store::wipe() {
  // pending_ops before nodes, which it references.
  auto wiped = db_.execute_batch(
      "DELETE FROM pending_ops; DELETE FROM conflicts; DELETE FROM nodes; DELETE FROM sync_cursor; "
      "DELETE FROM upload_sessions; DELETE FROM sync_deltas; DELETE FROM sync_meta; "
      "DELETE FROM populate_done;");
  if (!wiped) return std::unexpected(std::move(wiped.error()));
  return {};
}

}  // namespace tq::syncstate

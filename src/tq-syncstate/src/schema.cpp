/*
 * Holds the SQL that creates the state store's tables and indexes, and the steps that bring an
 * older file up to them. On an older file the order matters: the tables come first, because the
 * migration writes to sync_meta, then migrate, then the indexes. migrate stops at the first error
 * and hands it back. It begins no transaction and leaves user_version alone, so undoing a
 * half-done migration and recording the new version fall to the caller.
 */
#include "schema.hpp"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace tq::syncstate::schema {

// IF NOT EXISTS leaves an existing table exactly as it is, so a column added here reaches new
// files only; older files need a matching step in migrate. remote_id may be NULL in many rows at
// once, since SQLite's UNIQUE treats NULLs as distinct.
const char* const kTables = R"sql(
CREATE TABLE IF NOT EXISTS nodes (
  node_id     INTEGER PRIMARY KEY,
  remote_id   TEXT UNIQUE,
  account_id  TEXT NOT NULL,
  parent_node INTEGER REFERENCES nodes(node_id),
  kind        TEXT NOT NULL CHECK (kind IN ('account_root', 'folder', 'document')),
  name        TEXT NOT NULL,
  etag        TEXT,
  size        INTEGER,
  sha256      BLOB,
  read_only   INTEGER NOT NULL DEFAULT 0,
  pin_state   TEXT NOT NULL DEFAULT 'unpinned'
              CHECK (pin_state IN ('unpinned', 'pinned', 'excluded')),
  hydration   TEXT NOT NULL DEFAULT 'dataless'
              CHECK (hydration IN ('dataless', 'hydrating', 'hydrated')),
  local_dirty INTEGER NOT NULL DEFAULT 0,
  fs_identity BLOB,
  updated_at  TEXT NOT NULL,
  modified_at TEXT,
  name_key    TEXT,
  hydrated_at INTEGER
);
CREATE TABLE IF NOT EXISTS pending_ops (
  op_id           INTEGER PRIMARY KEY,
  node_id         INTEGER NOT NULL REFERENCES nodes(node_id),
  op              TEXT NOT NULL
                  CHECK (op IN ('upload_new', 'upload_replace', 'rename', 'move', 'delete', 'mkdir')),
  payload         TEXT NOT NULL,
  idempotency_key TEXT NOT NULL UNIQUE,
  attempts        INTEGER NOT NULL DEFAULT 0,
  not_before      TEXT,
  last_error      TEXT
);
CREATE TABLE IF NOT EXISTS upload_sessions (
  item_key      TEXT PRIMARY KEY,
  upload_id     TEXT NOT NULL,
  sha256        TEXT NOT NULL,
  size          INTEGER NOT NULL,
  created_at    TEXT NOT NULL,
  declared_size INTEGER,
  document_id   TEXT
);
CREATE TABLE IF NOT EXISTS sync_cursor (
  id     INTEGER PRIMARY KEY CHECK (id = 1),
  anchor INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS sync_deltas (
  id      INTEGER PRIMARY KEY AUTOINCREMENT,
  seq     INTEGER NOT NULL,
  item_id TEXT NOT NULL,
  op      TEXT NOT NULL CHECK (op IN ('upsert', 'delete'))
);
CREATE TABLE IF NOT EXISTS conflicts (
  id                 INTEGER PRIMARY KEY,
  node_id            INTEGER,
  detected_at        TEXT NOT NULL,
  kind               TEXT NOT NULL,
  resolution         TEXT NOT NULL,
  conflict_copy_name TEXT
);
CREATE TABLE IF NOT EXISTS sync_meta (
  key   TEXT PRIMARY KEY,
  value INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS populate_done (
  account_id TEXT PRIMARY KEY
);
)sql";

// nodes_parent_key names the name_key column, which an older nodes table gains only in
// migrate_up_to_3; creating the index before that would fail.
const char* const kIndexes = R"sql(
CREATE INDEX IF NOT EXISTS nodes_parent_key ON nodes(parent_node, name_key);
CREATE INDEX IF NOT EXISTS sync_deltas_seq_idx ON sync_deltas(seq);
)sql";

namespace {

using Outcome = std::expected<void, sql::SqlError>;

// Whether `table` has `column`, from the result columns of a statement that is prepared but
// never run. Names compare exactly.
std::expected<bool, sql::SqlError> has_column(sql::Connection& db, const std::string& table,
                                              const std::string& column) {
  // Preparing is enough to learn the column names. A table that does not exist makes the prepare
  // fail, so it is answered as an error and not as false.
  auto probe = db.prepare("SELECT * FROM " + table + " LIMIT 0");
  if (!probe) return std::unexpected(std::move(probe.error()));
  auto names = probe->column_names();
  return std::find(names.begin(), names.end(), column) != names.end();
}

// SQLite's ADD COLUMN has no IF NOT EXISTS and fails on a column already there, hence the look
// first. This also lets a step run on a table that kTables has just created with the column.
Outcome add_column_if_missing(sql::Connection& db, const std::string& table,
                              const std::string& column, const std::string& type) {
  auto present = has_column(db, table, column);
  if (!present) return std::unexpected(std::move(present.error()));
  if (*present) return {};
  return db.execute_batch("ALTER TABLE " + table + " ADD COLUMN " + column + " " + type + ";");
}

// Safe to repeat: a file at version 3 reaches this twice in one migration, and the second insert
// only sets the same key to 1 again.
Outcome owe_reseed(sql::Connection& db) {
  return db.execute_batch(
      "INSERT INTO sync_meta(key, value) VALUES ('reseed_owed', 1) "
      "ON CONFLICT(key) DO UPDATE SET value = 1");
}

// Rows written before name keys existed get the key of their name.
Outcome fill_name_keys(sql::Connection& db, NameKeyRule name_key) {
  // The rows are gathered before the first update, because each update takes a row out of the very
  // set this query selects. Rows that already have a key are not touched.
  auto select = db.prepare("SELECT node_id, name FROM nodes WHERE name_key IS NULL");
  if (!select) return std::unexpected(std::move(select.error()));
  auto rows = sql::collect_rows(*select, [](sql::RowReader& read) {
    auto node_id = read.int64(0);
    return std::pair{node_id, read.text(1)};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  auto update = db.prepare("UPDATE nodes SET name_key = ?1 WHERE node_id = ?2");
  if (!update) return std::unexpected(std::move(update.error()));
  for (const auto& [node_id, name] : *rows) {
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so each pass
    // rewinds before it binds.
    update->rewind();
    const std::string key = name_key(name);
    auto done = update->bind_all(key, node_id).run();
    if (!done) return done;
  }
  return {};
}

// Up to 2: the size a session was opened for, and the end of the old panel upload rows.
Outcome migrate_below_3(sql::Connection& db) {
  if (auto added = add_column_if_missing(db, "upload_sessions", "declared_size", "INTEGER"); !added)
    return added;
  return db.execute_batch("DELETE FROM upload_sessions WHERE item_key LIKE 'panel:%'");
}

// Up to 3: Finder dates and name keys replace the old sibling index; rows keyed by older rules
// are rebuilt from the service once.
Outcome migrate_up_to_3(sql::Connection& db, NameKeyRule name_key) {
  if (auto dropped = db.execute_batch("DROP INDEX IF EXISTS nodes_sibling"); !dropped) return dropped;
  if (auto added = add_column_if_missing(db, "nodes", "modified_at", "TEXT"); !added) return added;
  if (auto added = add_column_if_missing(db, "nodes", "name_key", "TEXT"); !added) return added;
  if (auto added = add_column_if_missing(db, "upload_sessions", "document_id", "TEXT"); !added)
    return added;
  // Needs the name_key column added above.
  if (auto filled = fill_name_keys(db, name_key); !filled) return filled;
  return owe_reseed(db);
}

}  // namespace

// The checks are not exclusive, so an old file passes through each later step in turn. Version 2
// runs everything, version 3 skips only migrate_below_3, version 4 owes a reseed and gains
// hydrated_at, and version 5 only gains hydrated_at.
Outcome migrate(sql::Connection& db, int version, NameKeyRule name_key) {
  if (version < 3) {
    if (auto done = migrate_below_3(db); !done) return done;
  }
  if (version <= 3) {
    if (auto done = migrate_up_to_3(db, name_key); !done) return done;
  }
  if (version <= 4) {
    if (auto done = owe_reseed(db); !done) return done;
  }
  return add_column_if_missing(db, "nodes", "hydrated_at", "INTEGER");
}

}  // namespace tq::syncstate::schema

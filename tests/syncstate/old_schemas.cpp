/*
 * Builds the SQL for one older schema version as a single script and runs it on a raw connection,
 * so the store's own schema code takes no part in writing the file. Version-dependent columns are
 * appended behind the common ones, and the indexes switch at the same boundary, between versions 3
 * and 4. Setting `user_version` ends the script.
 */
#include "old_schemas.hpp"

#include <string>

#include "store_testing.hpp"

namespace tq::syncstate::testing {

namespace {

std::string nodes_table(int version) {
  std::string columns =
      "node_id INTEGER PRIMARY KEY, remote_id TEXT UNIQUE, account_id TEXT NOT NULL, "
      "parent_node INTEGER REFERENCES nodes(node_id), kind TEXT NOT NULL, name TEXT NOT NULL, "
      "etag TEXT, size INTEGER, sha256 BLOB, read_only INTEGER NOT NULL DEFAULT 0, "
      "pin_state TEXT NOT NULL DEFAULT 'unpinned', hydration TEXT NOT NULL DEFAULT 'dataless', "
      "local_dirty INTEGER NOT NULL DEFAULT 0, fs_identity BLOB, updated_at TEXT NOT NULL";
  // They come last, where ALTER TABLE would also put an added column: 15 columns up to version 3,
  // 17 from version 4.
  if (version >= 4) columns += ", modified_at TEXT, name_key TEXT";
  return "CREATE TABLE nodes (" + columns + ");";
}

std::string upload_sessions_table(int version) {
  std::string columns =
      "item_key TEXT PRIMARY KEY, upload_id TEXT NOT NULL, sha256 TEXT NOT NULL, "
      "size INTEGER NOT NULL, created_at TEXT NOT NULL";
  // The two steps add up: five columns at version 2, six at 3, seven at 4. Tests that insert by
  // position rely on these counts.
  if (version >= 3) columns += ", declared_size INTEGER";
  if (version >= 4) columns += ", document_id TEXT";
  return "CREATE TABLE upload_sessions (" + columns + ");";
}

constexpr const char* kUnchangedTables =
    "CREATE TABLE pending_ops (op_id INTEGER PRIMARY KEY, node_id INTEGER NOT NULL "
    "REFERENCES nodes(node_id), op TEXT NOT NULL, payload TEXT NOT NULL, idempotency_key TEXT "
    "NOT NULL UNIQUE, attempts INTEGER NOT NULL DEFAULT 0, not_before TEXT, last_error TEXT);"
    "CREATE TABLE sync_cursor (id INTEGER PRIMARY KEY CHECK (id = 1), anchor INTEGER NOT NULL);"
    "CREATE TABLE sync_deltas (id INTEGER PRIMARY KEY AUTOINCREMENT, seq INTEGER NOT NULL, "
    "item_id TEXT NOT NULL, op TEXT NOT NULL);"
    "CREATE TABLE conflicts (id INTEGER PRIMARY KEY, node_id INTEGER, detected_at TEXT NOT NULL, "
    "kind TEXT NOT NULL, resolution TEXT NOT NULL, conflict_copy_name TEXT);";

}  // namespace

// The path must not hold these tables yet, since a plain CREATE TABLE fails on an existing one.
void write_old_schema(const std::filesystem::path& path, int version) {
  auto db = raw_connection(path);
  std::string schema = nodes_table(version) + upload_sessions_table(version) + kUnchangedTables;
  if (version <= 3) {
    schema += "CREATE INDEX nodes_sibling ON nodes(parent_node, name);";
  } else {
    schema +=
        "CREATE TABLE sync_meta (key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
        "CREATE TABLE populate_done (account_id TEXT PRIMARY KEY);"
        "CREATE INDEX nodes_parent_key ON nodes(parent_node, name_key);"
        "CREATE INDEX sync_deltas_seq_idx ON sync_deltas(seq);";
  }
  schema += "PRAGMA user_version = " + std::to_string(version) + ";";
  exec(db, schema);
}

}  // namespace tq::syncstate::testing

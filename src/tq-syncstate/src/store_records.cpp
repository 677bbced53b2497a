/*
 * Reads and writes the store's single records: items and their listings, meta values, the sync
 * anchor, upload sessions, hydration stamps and health counts. Nearly every method binds its
 * arguments to one SQL statement and hands it to a helper in `queries`, which runs it and shapes
 * the result; a missing row comes back as none or false, while a SQL failure comes back as an
 * error. The column order in the listing statements is tied to how `item_rows` reads them.
 */
#include <algorithm>
#include <limits>

#include "store_queries.hpp"
#include "tq/base/encoding.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

namespace {

// The left join keeps an item that has no parent row; its parent id is then NULL, as it also is
// when the parent has no server id.
constexpr std::string_view kItemSql =
    "SELECT c.remote_id, p.remote_id, c.account_id, c.kind, c.name, c.size, c.etag, c.read_only, "
    "c.updated_at, c.modified_at, c.node_id FROM nodes c LEFT JOIN nodes p "
    "ON p.node_id = c.parent_node WHERE c.remote_id = ?1";

// Leaves out the parent id column, so it must be read with `with_parent` false. node_id settles
// the order of equal names.
constexpr std::string_view kRootsSql =
    "SELECT remote_id, account_id, kind, name, size, etag, read_only, updated_at, modified_at, "
    "node_id FROM nodes WHERE parent_node IS NULL AND kind = 'account_root' AND remote_id IS NOT NULL "
    "ORDER BY name, node_id";

// `c.kind = 'document'` is 0 or 1, so documents sort after everything else, and by name within
// each half. Children without a server id are left out.
constexpr std::string_view kChildrenSql =
    "SELECT c.remote_id, p.remote_id, c.account_id, c.kind, c.name, c.size, c.etag, c.read_only, "
    "c.updated_at, c.modified_at, c.node_id FROM nodes p JOIN nodes c ON c.parent_node = p.node_id "
    "WHERE p.remote_id = ?1 AND c.remote_id IS NOT NULL "
    "ORDER BY c.kind = 'document', c.name, c.node_id";

// The prefix keeps these names apart from keys given to `meta` directly: "x" is stored as "app.x".
std::string app_key(std::string_view name) { return "app." + std::string(name); }

// Saturates instead of wrapping: 4294967296 becomes 4294967295, where a plain cast would give 0.
std::uint32_t clamp_count(std::uint64_t count) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// None and negative values become 0 before the cast, which would turn -1 into a huge count.
std::uint64_t non_negative(std::optional<std::int64_t> count) {
  return count && *count > 0 ? static_cast<std::uint64_t>(*count) : 0;
}

}  // namespace

StateResult<std::optional<ItemRow>> Store::item(std::string_view remote_id) {
  auto rows = queries::item_rows(bound(db_.prepare_cached(kItemSql), remote_id), true);
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->empty()) return std::nullopt;
  return std::move(rows->front());
}

StateResult<std::vector<ItemRow>> Store::children(std::string_view parent_id) {
  // An empty id asks for the account roots, whose statement has no parent column.
  if (parent_id.empty()) return queries::item_rows(db_.prepare_cached(kRootsSql), false);
  return queries::item_rows(bound(db_.prepare_cached(kChildrenSql), parent_id), true);
}

StateResult<std::optional<std::string>> Store::sha_hex(std::string_view remote_id) {
  auto statement = bound(db_.prepare("SELECT sha256 FROM nodes WHERE remote_id = ?1"), remote_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  sql::RowReader read(*statement);
  auto digest = read.optional_blob(0);
  if (read.failed()) return std::unexpected(read.failure());
  // A row without a digest answers the same as no row at all.
  if (!digest) return std::nullopt;
  return base::hex_encode(*digest);
}

// `IS` lets two rows without a parent match each other, which `=` would not do for NULL. At that
// level the other row counts only if it is an account root; below it, any sibling with the same
// name_key does. The node_id test keeps a row from colliding with itself, and an unknown id gives
// false.
StateResult<bool> Store::has_finder_collision(std::string_view remote_id) {
  auto found = queries::optional_int(bound(
      db_.prepare_cached("SELECT EXISTS (SELECT 1 FROM nodes me JOIN nodes o "
                  "ON o.parent_node IS me.parent_node AND o.name_key = me.name_key "
                  "AND o.node_id <> me.node_id WHERE me.remote_id = ?1 "
                  "AND (me.parent_node IS NOT NULL OR o.kind = 'account_root'))"),
      remote_id));
  if (!found) return std::unexpected(std::move(found.error()));
  return found->value_or(0) != 0;
}

// SQLite's data_version moves when another connection commits, but not for this connection's own
// writes; the change total covers those. Both halves are needed to notice every write.
StateResult<StoreRevision> Store::revision() {
  auto version = queries::optional_int(db_.prepare_cached("PRAGMA data_version"));
  if (!version) return std::unexpected(std::move(version.error()));
  return StoreRevision{version->value_or(0), db_.total_changes()};
}

StateResult<std::optional<std::int64_t>> Store::meta(std::string_view key) {
  return queries::optional_int(bound(db_.prepare_cached("SELECT value FROM sync_meta WHERE key = ?1"), key));
}

// Inserts or overwrites in one statement, so no earlier read is needed to learn whether the key
// exists.
StateResult<void> Store::set_meta(std::string_view key, std::int64_t value) {
  return queries::run(bound(
      db_.prepare_cached("INSERT INTO sync_meta(key, value) VALUES (?1, ?2) "
                         "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
      key, value));
}

StateResult<void> Store::clear_meta(std::string_view key) {
  return queries::run(bound(db_.prepare("DELETE FROM sync_meta WHERE key = ?1"), key));
}

StateResult<std::optional<std::int64_t>> Store::app_meta(std::string_view name) {
  return meta(app_key(name));
}

StateResult<void> Store::set_app_meta(std::string_view name, std::int64_t value) {
  return set_meta(app_key(name), value);
}

StateResult<void> Store::clear_app_meta(std::string_view name) { return clear_meta(app_key(name)); }

StateResult<std::optional<std::int64_t>> Store::anchor() {
  return queries::optional_int(db_.prepare_cached("SELECT anchor FROM sync_cursor WHERE id = 1"));
}

// The table is used as a single row: the fixed id 1 makes each later call overwrite the anchor
// instead of adding another.
StateResult<void> Store::set_anchor(std::int64_t anchor) {
  return queries::run(bound(
      db_.prepare_cached("INSERT INTO sync_cursor(id, anchor) VALUES (1, ?1) "
                         "ON CONFLICT(id) DO UPDATE SET anchor = excluded.anchor"),
      anchor));
}

StateResult<std::optional<UploadSessionRow>> Store::upload_session(std::string_view item_key) {
  auto statement = bound(
      db_.prepare("SELECT upload_id, sha256, size, declared_size FROM upload_sessions "
                  "WHERE item_key = ?1"),
      item_key);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  sql::RowReader read(*statement);
  UploadSessionRow session{read.text(0), read.text(1), read.int64(2), read.optional_int64(3)};
  // One check covers all four column reads above, so a half-read session is never returned.
  if (read.failed()) return std::unexpected(read.failure());
  return session;
}

// An item key has at most one session. Remembering another upload for the same key replaces its
// id, digest and sizes and restarts created_at.
StateResult<void> Store::remember_upload(std::string_view item_key, std::string_view upload_id,
                                         std::string_view sha256, std::int64_t size,
                                         std::optional<std::int64_t> declared_size) {
  return queries::run(bound(
      db_.prepare("INSERT INTO upload_sessions(item_key, upload_id, sha256, size, created_at, "
                  "declared_size) VALUES (?1, ?2, ?3, ?4, datetime('now'), ?5) "
                  "ON CONFLICT(item_key) DO UPDATE SET upload_id = excluded.upload_id, "
                  "sha256 = excluded.sha256, size = excluded.size, "
                  "created_at = excluded.created_at, declared_size = excluded.declared_size"),
      item_key, upload_id, sha256, size, declared_size));
}

// Changes nothing, and still succeeds, when no session has this key.
StateResult<void> Store::mark_upload_promoted(std::string_view item_key,
                                              std::string_view document_id) {
  return queries::run(bound(
      db_.prepare("UPDATE upload_sessions SET document_id = ?2 WHERE item_key = ?1"), item_key,
      document_id));
}

StateResult<void> Store::forget_upload(std::string_view item_key) {
  return queries::run(
      bound(db_.prepare("DELETE FROM upload_sessions WHERE item_key = ?1"), item_key));
}

// Cuts each key to the prefix's length in bytes and compares: "ab/" matches "ab/1" but not
// "ab2/1".
StateResult<void> Store::forget_uploads_under(std::string_view prefix) {
  // Compared as bytes, so that neither a pattern character nor a NUL in an id widens the match.
  return queries::run(bound(
      db_.prepare("DELETE FROM upload_sessions WHERE substr(CAST(item_key AS BLOB), 1, "
                  "length(CAST(?1 AS BLOB))) = CAST(?1 AS BLOB)"),
      prefix));
}

// Only documents take the stamp; a folder's id or an unknown one changes nothing and still
// succeeds.
StateResult<void> Store::mark_hydrated(std::string_view remote_id, std::int64_t at) {
  return queries::run(bound(
      db_.prepare("UPDATE nodes SET hydrated_at = ?2 WHERE remote_id = ?1 AND kind = 'document'"),
      remote_id, at));
}

StateResult<void> Store::clear_hydrated(std::string_view remote_id) {
  return queries::run(
      bound(db_.prepare("UPDATE nodes SET hydrated_at = NULL WHERE remote_id = ?1"), remote_id));
}

// The cutoff is inclusive and in the same unit as the `at` given to `mark_hydrated`: with 100, a
// row stamped 100 is listed and one stamped 101 is not. Rows with local changes are held back, and
// the longest hydrated come first.
StateResult<std::vector<std::string>> Store::eviction_candidates(std::int64_t cutoff) {
  return queries::texts(bound(
      db_.prepare("SELECT remote_id FROM nodes WHERE kind = 'document' AND remote_id IS NOT NULL "
                  "AND hydrated_at IS NOT NULL AND hydrated_at <= ?1 AND local_dirty = 0 "
                  "ORDER BY hydrated_at, remote_id"),
      cutoff));
}

// Takes the counts one after another and gives up at the first failure, so a partial report is
// never returned. `unsynced` adds queued operations to dirty rows, so a dirty node that also has
// one queued operation counts as 2. Account roots are not among the items.
StateResult<StoreHealth> Store::health() {
  auto queued = queries::optional_int(db_.prepare("SELECT count(*) FROM pending_ops"));
  if (!queued) return std::unexpected(std::move(queued.error()));
  auto dirty = queries::optional_int(db_.prepare("SELECT count(*) FROM nodes WHERE local_dirty <> 0"));
  if (!dirty) return std::unexpected(std::move(dirty.error()));
  auto uploads = queries::optional_int(db_.prepare("SELECT count(*) FROM upload_sessions"));
  if (!uploads) return std::unexpected(std::move(uploads.error()));
  auto items = queries::optional_int(
      db_.prepare("SELECT count(*) FROM nodes WHERE kind IN ('folder', 'document')"));
  if (!items) return std::unexpected(std::move(items.error()));
  auto pending = needs_populate();
  if (!pending) return std::unexpected(std::move(pending.error()));

  // Counts of a SQLite table fit 63 bits, so their sum cannot wrap an unsigned 64-bit value.
  return StoreHealth{
      .unsynced = clamp_count(non_negative(*queued) + non_negative(*dirty)),
      .uploads = clamp_count(non_negative(*uploads)),
      .items = clamp_count(non_negative(*items)),
      .listing_pending = *pending,
  };
}

// Looks at the same two sources as `unsynced` in `health`, but asks only whether a row exists
// instead of counting them. Open upload sessions do not make the store unclean.
StateResult<bool> Store::is_clean() {
  auto unsent = queries::optional_int(db_.prepare(
      "SELECT EXISTS (SELECT 1 FROM pending_ops) OR EXISTS (SELECT 1 FROM nodes "
      "WHERE local_dirty <> 0)"));
  if (!unsent) return std::unexpected(std::move(unsent.error()));
  return unsent->value_or(0) == 0;
}

}  // namespace tq::syncstate

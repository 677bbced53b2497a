/*
 * Reads and edits the tree of items in the nodes table, where a client is a row of kind
 * account_root whose remote_id is its account id. Lookups go from a remote id to a node id, and
 * the subtree operations then walk down from that node through one shared recursive query. Account
 * roots are found, inserted and renamed through find_client_root, which refuses an id held by
 * another kind of row. Methods that run several statements open no transaction here, so a caller
 * that needs them to stand or fall together must supply one.
 */
#include <algorithm>
#include <utility>

#include "store_queries.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

namespace {

// The subtree of one row: the row at depth 0, each child one deeper than its parent.
// A row has one parent, so only the start can come round again: skipping it ends a cyclic walk.
constexpr std::string_view kSubtree =
    "WITH RECURSIVE sub(id, depth) AS (SELECT node_id, 0 FROM nodes WHERE node_id = ?1 "
    "UNION ALL SELECT n.node_id, sub.depth + 1 FROM nodes n JOIN sub ON n.parent_node = sub.id "
    "WHERE n.node_id <> ?1) ";

// Puts the recursive query in front of a statement, which can then read from sub. The start node
// takes ?1, so a statement's own parameters begin at ?2.
std::string subtree(std::string_view statement) {
  return std::string(kSubtree) + std::string(statement);
}

}  // namespace

StateResult<std::optional<std::int64_t>> Store::node_id_by_remote(std::string_view remote_id) {
  return queries::optional_int(
      bound(db_.prepare_cached("SELECT node_id FROM nodes WHERE remote_id = ?1"), remote_id));
}

StateResult<std::optional<Store::KnownItem>> Store::known_item(std::string_view remote_id) {
  auto statement =
      bound(db_.prepare_cached("SELECT node_id, account_id, kind FROM nodes WHERE remote_id = ?1"), remote_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  sql::RowReader read(*statement);
  // The kind given here only fills the field until column 2 is decoded on the next line.
  KnownItem item{read.int64(0), read.text(1), NodeKind::document};
  item.kind = node_kind_from_column(read.text(2));
  // One check after the last column covers the reads above, so a half-read item is not returned.
  if (read.failed()) return std::unexpected(read.failure());
  return item;
}

// Derives the name key from the row's name with the store's own rule, so that name and key agree.
// A caller of insert_keyed has to keep that agreement itself.
StateResult<std::int64_t> Store::insert_node_dated(const NodeRow& row,
                                                   std::optional<std::string_view> modified_at) {
  return insert_keyed(row, modified_at, name_key_(row.name));
}

StateResult<std::int64_t> Store::insert_keyed(const NodeRow& row, std::optional<std::string_view> modified_at,
                                              std::string_view name_key) {
  auto statement = db_.prepare_cached(
      "INSERT INTO nodes(parent_node, account_id, name, remote_id, etag, size, sha256, read_only, "
      "local_dirty, pin_state, hydration, kind, updated_at, modified_at, name_key) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, datetime('now'), ?13, ?14)");
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Values go in the order of ?1 to ?14. The hash slot, ?7, is first bound as null and then
  // overwritten with the bytes when the row has a hash.
  statement->bind_all(row.parent_node, row.account_id, row.name, row.remote_id, row.etag,
                      row.size, std::nullopt, std::int64_t{row.read_only},
                      std::int64_t{row.local_dirty}, pin_state_column(row.pin_state),
                      hydration_column(row.hydration), node_kind_column(row.kind), modified_at,
                      name_key);
  if (row.sha256) statement->bind(7, std::span<const std::uint8_t>(*row.sha256));
  if (auto done = statement->run(); !done) return std::unexpected(std::move(done.error()));
  // Must directly follow the insert: another insert on this connection would change the rowid
  // returned.
  return db_.last_insert_rowid();
}

// The account id serves as both account_id and remote_id, which is what lets find_client_root find
// the row by remote_id. The root is stored without a modified date.
StateResult<std::int64_t> Store::insert_account_root(std::string_view account_id,
                                                     std::string_view name) {
  NodeRow root{.account_id = std::string(account_id),
               .name = std::string(name),
               .remote_id = std::string(account_id),
               .kind = NodeKind::account_root};
  return insert_node_dated(root, std::nullopt);
}

// Three outcomes: no row gives an empty optional, an account root gives its node and date, and a
// row of another kind gives NotAClient. A modified_at that is not stored as text reads as no date.
StateResult<std::optional<Store::ClientRoot>> Store::find_client_root(std::string_view account_id) {
  auto statement = bound(
      db_.prepare_cached("SELECT node_id, kind, CASE WHEN typeof(modified_at) = 'text' "
                         "THEN modified_at END FROM nodes WHERE remote_id = ?1"),
      account_id);
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  sql::RowReader read(*statement);
  ClientRoot root{read.int64(0), std::nullopt};
  const auto kind = node_kind_from_column(read.text(1));
  root.date = read.optional_text(2);
  if (read.failed()) return std::unexpected(read.failure());
  // Server ids are unique across kinds, so an item holding the id leaves no room for the client.
  if (kind != NodeKind::account_root)
    return std::unexpected(StateError::NotAClient{std::string(account_id), kind});
  return root;
}

// An absent row is not an error at this point: the empty optional goes on to client_root_of, whose
// result decides between a node id and an error.
StateResult<std::int64_t> Store::ensure_account_root(std::string_view account_id) {
  auto found = find_client_root(account_id);
  if (!found) return std::unexpected(std::move(found.error()));
  auto root = client_root_of(account_id, std::move(*found));
  if (!root) return std::unexpected(std::move(root.error()));
  return root->node;
}

// Returns true when a root was inserted or its name changed, and false when the stored name was
// already the same. A NotAClient error comes from the lookup, before any write; begin_populate
// relies on that to skip the id and carry on.
StateResult<bool> Store::upsert_account_root(std::string_view account_id, std::string_view name) {
  auto existing = find_client_root(account_id);
  if (!existing) return std::unexpected(std::move(existing.error()));
  if (!*existing) {
    auto inserted = insert_account_root(account_id, name);
    if (!inserted) return std::unexpected(std::move(inserted.error()));
    return true;
  }
  const std::string name_key = name_key_(name);
  // The name and its key change in one statement. IS NOT also treats a null name as different, and
  // an equal name leaves updated_at alone.
  auto renamed = queries::run(bound(
      db_.prepare("UPDATE nodes SET name = ?2, name_key = ?3, "
                  "updated_at = strftime('%Y-%m-%dT%H:%M:%f','now') "
                  "WHERE node_id = ?1 AND name IS NOT ?2"),
      (*existing)->node, name, name_key));
  if (!renamed) return std::unexpected(std::move(renamed.error()));
  // Counts the rows of the update just run, so no other write may come between them.
  return db_.changes() > 0;
}

// Collects the node and its ancestors, then looks for the given one. If 7 lies in 5 and 5 in 2,
// the set is 7, 5, 2: asking about 5 gives true, about 9 false. A node counts as below itself,
// even if it has no row, because the walk starts from the bare id.
StateResult<bool> Store::is_at_or_below(std::int64_t node, std::int64_t ancestor) {
  // UNION keeps each row once, so the walk up ends even on a tree that holds a cycle.
  auto found = queries::optional_int(bound(
      db_.prepare_cached(
          "WITH RECURSIVE up(id) AS (SELECT ?1 UNION SELECT n.parent_node FROM nodes n "
          "JOIN up ON n.node_id = up.id WHERE n.parent_node IS NOT NULL) "
          "SELECT EXISTS (SELECT 1 FROM up WHERE id = ?2)"),
      node, ancestor));
  if (!found) return std::unexpected(std::move(found.error()));
  return found->value_or(0) != 0;
}

// The moved rows are stamped, so that Finder reads them again under their new client.
StateResult<std::vector<std::string>> Store::carry_subtree_into(std::int64_t node,
                                                                std::string_view account_id) {
  // The start row keeps its account; only rows below it are changed, and only those not already
  // under account_id. Running it again with the same arguments therefore moves nothing and returns
  // no ids.
  auto carry = bound(
      db_.prepare(subtree("UPDATE nodes SET account_id = ?2, "
                          "updated_at = strftime('%Y-%m-%dT%H:%M:%f','now') "
                          "WHERE node_id IN (SELECT id FROM sub WHERE id <> ?1) "
                          "AND account_id IS NOT ?2 RETURNING remote_id")),
      node, account_id);
  if (!carry) return std::unexpected(std::move(carry.error()));
  auto moved = sql::collect_rows(*carry, [](sql::RowReader& read) { return read.optional_text(0); });
  if (!moved) return std::unexpected(std::move(moved.error()));
  std::vector<std::string> ids;
  // Rows without a remote id have been moved too, but there is no id to report for them.
  for (auto& id : *moved) {
    if (id) ids.push_back(std::move(*id));
  }
  return ids;
}

// Deletes the item with its descendants and reports the remote ids removed, deepest first: for A
// holding B holding C, the order is C, B, A. An unknown id is a success with an empty result, so a
// repeated removal does no harm.
StateResult<RemovedSubtree> Store::remove_subtree_by_remote(std::string_view remote_id) {
  auto node = node_id_by_remote(remote_id);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!*node) return RemovedSubtree{};

  // The parent and name key are read now because the row is gone by the time touch_group needs
  // them.
  auto old_group = db_.prepare("SELECT parent_node, name_key FROM nodes WHERE node_id = ?1");
  if (!old_group) return std::unexpected(std::move(old_group.error()));
  auto row = old_group->bind_all(**node).step();
  if (!row) return std::unexpected(std::move(row.error()));
  sql::RowReader read(*old_group);
  auto old_parent = *row ? read.optional_int64(0) : std::nullopt;
  auto old_key = *row ? read.optional_text(1) : std::nullopt;
  if (read.failed()) return std::unexpected(read.failure());

  RemovedSubtree result;
  // This walk must also precede the delete, after which the subtree can no longer be found.
  auto removed = queries::texts(bound(
      db_.prepare(subtree("SELECT n.remote_id FROM sub JOIN nodes n ON n.node_id = sub.id "
                          "WHERE n.remote_id IS NOT NULL ORDER BY sub.depth DESC")),
      **node));
  if (!removed) return std::unexpected(std::move(removed.error()));
  result.removed = std::move(*removed);

  auto deleted = queries::run(
      bound(db_.prepare(subtree("DELETE FROM nodes WHERE node_id IN (SELECT id FROM sub)")), **node));
  if (!deleted) return std::unexpected(std::move(deleted.error()));

  // A row without a name key belongs to no name group, so no other rows need touching.
  if (old_key) {
    auto touched = touch_group(old_parent, *old_key, **node);
    if (!touched) return std::unexpected(std::move(touched.error()));
    result.touched = std::move(*touched);
  }
  return result;
}

// A root counts as unnamed while its name is still its own remote id, as when insert_account_root
// is given the id for both.
StateResult<bool> Store::has_unnamed_root() {
  auto found = queries::optional_int(db_.prepare(
      "SELECT EXISTS (SELECT 1 FROM nodes WHERE kind = 'account_root' AND name = remote_id)"));
  if (!found) return std::unexpected(std::move(found.error()));
  return found->value_or(0) != 0;
}

StateResult<std::vector<std::string>> Store::account_root_ids() {
  return queries::texts(db_.prepare(
      "SELECT remote_id FROM nodes WHERE kind = 'account_root' AND remote_id IS NOT NULL "
      "ORDER BY remote_id"));
}

// One direct child is enough to answer true. An unknown account and a root without children both
// give false.
StateResult<bool> Store::has_account_contents(std::string_view account_id) {
  auto found = queries::optional_int(bound(
      db_.prepare("SELECT EXISTS (SELECT 1 FROM nodes r JOIN nodes c ON c.parent_node = r.node_id "
                  "WHERE r.kind = 'account_root' AND r.remote_id = ?1)"),
      account_id));
  if (!found) return std::unexpected(std::move(found.error()));
  return found->value_or(0) != 0;
}

// Counts the rows with local_dirty set in the whole subtree, the starting row included and
// whatever their kind. An unknown remote id counts as 0, not as an error.
StateResult<std::int64_t> Store::dirty_documents_under(std::string_view remote_id) {
  auto node = node_id_by_remote(remote_id);
  if (!node) return std::unexpected(std::move(node.error()));
  if (!*node) return 0;
  auto count = queries::optional_int(bound(
      db_.prepare(subtree("SELECT count(*) FROM nodes WHERE node_id IN (SELECT id FROM sub) "
                          "AND local_dirty <> 0")),
      **node));
  if (!count) return std::unexpected(std::move(count.error()));
  return std::max<std::int64_t>(count->value_or(0), 0);
}

}  // namespace tq::syncstate

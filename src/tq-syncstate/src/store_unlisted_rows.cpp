// A client's tree brought down to what its snapshot lists: what the service no longer holds
// leaves the projection, unless it holds work the service has not received yet; and the rows as
// they stood before the snapshot was asked for, to tell what changed while it was read.

#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "store_queries.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

namespace {

// A row below the client's root that the snapshot may no longer list.
struct BelowRoot {
  std::int64_t node_id = 0;
  std::optional<std::string> remote_id;
  bool holds_local_work = false;
};

// The client's tree as `sub`: its root at depth 0 and every row below it with its depth; then
// `select`, which reads it.
std::string over_client_tree(std::string_view select) {
  return std::string(
             "WITH RECURSIVE sub(id, depth) AS (SELECT node_id, 0 FROM nodes "
             "WHERE kind = 'account_root' AND remote_id = ?1 "
             "UNION ALL SELECT n.node_id, sub.depth + 1 FROM nodes n JOIN sub ON n.parent_node = sub.id "
             "WHERE n.kind <> 'account_root') ")
      .append(select);
}

// Every row below the client's root, deepest first, so that a folder comes after what it holds.
constexpr std::string_view kBelowRoot =
    "SELECT n.node_id, n.remote_id, "
    "n.local_dirty <> 0 OR EXISTS (SELECT 1 FROM pending_ops p WHERE p.node_id = n.node_id) "
    "FROM sub JOIN nodes n ON n.node_id = sub.id WHERE sub.depth > 0 ORDER BY sub.depth DESC";

// The client's rows below its root that have a server id, with their node id and stamp.
constexpr std::string_view kStamps =
    "SELECT n.remote_id, n.node_id, n.updated_at FROM sub JOIN nodes n ON n.node_id = sub.id "
    "WHERE sub.depth > 0 AND n.remote_id IS NOT NULL";

}  // namespace

StateResult<RowStamps> Store::row_stamps(std::string_view account_id) {
  auto select = bound(db_.prepare(over_client_tree(kStamps)), account_id);
  if (!select) return std::unexpected(std::move(select.error()));
  auto rows = sql::collect_rows(*select, [](sql::RowReader& row) {
    auto remote_id = row.text(0);
    auto node_id = row.int64(1);
    return std::pair{std::move(remote_id), RowStamp{node_id, row.text(2)}};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  return RowStamps(std::make_move_iterator(rows->begin()), std::make_move_iterator(rows->end()));
}

StateResult<std::set<std::string>> Store::rows_changed_since(std::string_view account_id, const RowStamps& before) {
  auto now = row_stamps(account_id);
  if (!now) return std::unexpected(std::move(now.error()));
  std::set<std::string> changed;
  for (auto& [remote_id, stamp] : *now) {
    const auto was = before.find(remote_id);
    if (was == before.end() || was->second != stamp) changed.insert(remote_id);
  }
  return changed;
}

StateResult<ChangeEffect> Store::remove_unlisted_rows(std::string_view account_id,
                                                      const std::set<std::string>& listed) {
  auto select = bound(db_.prepare(over_client_tree(kBelowRoot)), account_id);
  if (!select) return std::unexpected(std::move(select.error()));
  auto rows = sql::collect_rows(*select, [](sql::RowReader& read) {
    auto node_id = read.int64(0);
    auto remote_id = read.optional_text(1);
    return BelowRoot{node_id, std::move(remote_id), read.int64(2) != 0};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));

  auto children = db_.prepare("SELECT EXISTS (SELECT 1 FROM nodes WHERE parent_node = ?1)");
  if (!children) return std::unexpected(std::move(children.error()));
  ChangeEffect effect;
  for (const auto& row : *rows) {
    if (!row.remote_id || row.holds_local_work || listed.contains(*row.remote_id)) continue;
    // A folder that still holds a row kept below it stays with it.
    auto stepped = children->bind_all(row.node_id).step();
    if (!stepped) return std::unexpected(std::move(stepped.error()));
    const bool has_children = sql::RowReader(*children).int64(0) != 0;
    children->rewind();  // no read stays open on the table while rows leave it
    if (has_children) continue;
    auto removed = remove_subtree_by_remote(*row.remote_id);
    if (!removed) return std::unexpected(std::move(removed.error()));
    effect.deleted.insert(effect.deleted.end(), removed->removed.begin(), removed->removed.end());
    effect.changed.insert(effect.changed.end(), removed->touched.begin(), removed->touched.end());
  }
  return effect;
}

}  // namespace tq::syncstate

#include <algorithm>
#include <iterator>
#include <utility>

#include "store_queries.hpp"
#include "tq/base/encoding.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

namespace {
constexpr sql::Savepoint kChangeSavepoint{"SAVEPOINT tq_change", "RELEASE tq_change",
                                          "ROLLBACK TO tq_change; RELEASE tq_change"};
constexpr sql::Savepoint kBatchSavepoint{"SAVEPOINT tq_batch", "RELEASE tq_batch",
                                         "ROLLBACK TO tq_batch; RELEASE tq_batch"};

// Whether stamping the client root would change nothing: it already shows the change's time or a
// later one. Only the date read before the change, of a root the change did not write, can tell.
bool root_is_as_late(const Snapshot& snapshot, const std::optional<std::string>& root_date,
                     bool root_written) {
  return snapshot.modified_at && root_date && !root_written && *root_date >= *snapshot.modified_at;
}
}  // namespace

StateResult<ChangeEffect> Store::apply_change_atomic(const ServerChange& change,
                                                     TouchedGroups* deferred) {
  if (!deferred) {
    return sql::in_savepoint(db_, kChangeSavepoint, [&] { return apply_server_change(change); });
  }
  // Groups noted by a change that is rolled back go with its writes.
  TouchedGroups own;
  auto effect = sql::in_savepoint(db_, kChangeSavepoint,
                                  [&] { return apply_deferring_touches(change, own); });
  if (effect) deferred->absorb(std::move(own));
  return effect;
}

StateResult<ChangeEffect> Store::apply_batch(const std::vector<ServerChange>& changes,
                                             std::vector<LeftOutChange>* left_out) {
  return sql::in_savepoint(db_, kBatchSavepoint, [&]() -> StateResult<ChangeEffect> {
    ChangeEffect combined;
    TouchedGroups touched;
    for (const auto& change : changes) {
      auto effect = apply_deferring_touches(change, touched);
      if (!effect && left_out && effect.error().crosses_client_boundary()) {
        // Refused before anything was written, so the rest of the batch can go on without it.
        left_out->push_back({change.seq, change.item_id, effect.error().to_string()});
        continue;
      }
      if (!effect) return effect;
      combined.append(std::move(*effect));
    }
    auto stamped = stamp_touched(touched);
    if (!stamped) return std::unexpected(std::move(stamped.error()));
    for (auto& group : *stamped) combined.append({std::move(group.ids), {}});
    return combined;
  });
}

StateResult<void> Store::check_client_boundary(const ServerChange& change) {
  if (change.op == ServerOp::other) return {};
  if (auto found = find_within_boundary(change); !found) return std::unexpected(std::move(found.error()));
  return {};
}

StateResult<Store::Found> Store::find_within_boundary(const ServerChange& change) {
  auto root = find_client_root(change.account_id);
  if (!root) return std::unexpected(std::move(root.error()));
  auto item = refuse_root_as_item(change);
  if (!item) return std::unexpected(std::move(item.error()));
  return Found{std::move(*root), std::move(*item)};
}

// A client root is only ever its own client: no folder or document change may take one, and a
// client's tree is trashed only by a client-level change of its own. An item of another client
// is no reason to refuse: the change moves it into its own client's tree.
StateResult<std::optional<Store::KnownItem>> Store::refuse_root_as_item(const ServerChange& change) {
  switch (change.op) {
    case ServerOp::subtree_granted:
    case ServerOp::subtree_revoked: return std::nullopt;
    case ServerOp::trashed:
      if (is_client_level(change.kind) && change.item_id == change.account_id) return std::nullopt;
      break;
    default:
      // The store goes by the client id for a client-level change, not by its item id.
      if (is_client_level(change.kind)) return std::nullopt;
      break;
  }
  auto item = known_item(change.item_id);
  if (!item || !*item || (*item)->kind != NodeKind::account_root) return item;
  return std::unexpected(StateError::ForeignItem{change.item_id, change.account_id});
}

StateResult<ChangeEffect> Store::apply_server_change(const ServerChange& change) {
  ChangeEffect effect;
  if (change.op == ServerOp::other) return effect;
  // Read once: the boundary check and the filing both go by the rows as they stood before the
  // change.
  auto found = find_within_boundary(change);
  if (!found) return std::unexpected(std::move(found.error()));
  switch (change.op) {
    case ServerOp::subtree_granted: {
      auto root = client_root_of(change.account_id, std::move(found->root));
      if (!root) return std::unexpected(std::move(root.error()));
      effect.changed.push_back(change.account_id);
      return effect;
    }
    case ServerOp::trashed:
    case ServerOp::subtree_revoked: {
      const bool whole_client = change.op == ServerOp::subtree_revoked;
      auto removed = remove_subtree_by_remote(whole_client ? change.account_id : change.item_id);
      if (!removed) return std::unexpected(std::move(removed.error()));
      effect.deleted = std::move(removed->removed);
      effect.changed = std::move(removed->touched);
      // A revoked client's root is gone, so there is no date to raise.
      if (!whole_client) {
        if (auto stamped = stamp_root_from(change, effect); !stamped)
          return std::unexpected(std::move(stamped.error()));
      }
      break;
    }
    default:
      if (is_client_level(change.kind)) {
        // Client names come only from the roots listing, never from the feed.
        auto root = client_root_of(change.account_id, std::move(found->root));
        if (!root) return std::unexpected(std::move(root.error()));
        effect.changed.push_back(change.account_id);
      } else {
        auto upserted = upsert_from_change(change, std::move(*found));
        if (!upserted) return upserted;
        effect = std::move(*upserted);
      }
      break;
  }
  if (change.kind == NodeKind::document) {
    if (auto settled = settle_upload_of(change); !settled)
      return std::unexpected(std::move(settled.error()));
  }
  return effect;
}

// The values a change writes into its item's row.
struct Store::RowValues {
  std::int64_t parent = 0;
  std::string_view parent_id;  // the parent row's server id
  std::string etag;
  std::optional<std::vector<std::uint8_t>> digest;
  std::string name_key;
  NodeKind kind = NodeKind::document;
};

StateResult<Store::ClientRoot> Store::client_root_of(std::string_view account_id,
                                                     std::optional<ClientRoot> found) {
  if (found) return std::move(*found);
  // Named by its id until the roots listing names it.
  auto inserted = insert_account_root(account_id, account_id);
  if (!inserted) return std::unexpected(std::move(inserted.error()));
  return ClientRoot{*inserted, std::nullopt};
}

StateResult<ChangeEffect> Store::upsert_from_change(const ServerChange& change, Found found) {
  const Snapshot& snapshot = change.snapshot;
  // A root created just now may be the very row the item names.
  const bool root_created = !found.root;
  auto root = client_root_of(change.account_id, std::move(found.root));
  if (!root) return std::unexpected(std::move(root.error()));
  RowValues values{
      .parent = root->node,
      .parent_id = change.account_id,
      .etag = etag_for(snapshot),
      .digest = snapshot.sha256 ? base::hex_decode(*snapshot.sha256) : std::nullopt,
      .name_key = name_key_(snapshot.name),
      .kind = change.kind == NodeKind::document ? NodeKind::document : NodeKind::folder,
  };
  // An item whose parent has not arrived yet, or whose parent lies in another client's tree,
  // is filed at the top of its client.
  if (snapshot.parent_id) {
    auto parent = node_id_in_client(*snapshot.parent_id, change.account_id);
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (*parent) {
      values.parent = **parent;
      values.parent_id = *snapshot.parent_id;
    }
  }

  auto existing = root_created ? known_item(change.item_id)
                               : StateResult<std::optional<KnownItem>>(std::move(found.item));
  if (!existing) return std::unexpected(std::move(existing.error()));
  auto touched = *existing ? update_item(change, (*existing)->node, values) : insert_item(change, values);
  if (!touched) return std::unexpected(std::move(touched.error()));

  ChangeEffect effect;
  effect.changed.push_back(change.item_id);
  effect.changed.insert(effect.changed.end(), std::make_move_iterator(touched->begin()),
                        std::make_move_iterator(touched->end()));
  // A folder moved in from another client brings its contents with it.
  if (*existing && (*existing)->account_id != change.account_id) {
    auto carried = carry_subtree_into((*existing)->node, change.account_id);
    if (!carried) return std::unexpected(std::move(carried.error()));
    effect.changed.insert(effect.changed.end(), std::make_move_iterator(carried->begin()),
                          std::make_move_iterator(carried->end()));
  }
  const bool root_written = *existing && (*existing)->node == root->node;
  if (root_is_as_late(snapshot, root->date, root_written)) return effect;
  if (auto stamped = stamp_root_from(change, effect); !stamped)
    return std::unexpected(std::move(stamped.error()));
  return effect;
}

StateResult<std::vector<std::string>> Store::insert_item(const ServerChange& change,
                                                         const RowValues& values) {
  const Snapshot& snapshot = change.snapshot;
  auto modified_at =
      snapshot.modified_at ? StateResult<std::string>(*snapshot.modified_at) : sqlite_now_utc();
  if (!modified_at) return std::unexpected(std::move(modified_at.error()));
  NodeRow row{.parent_node = values.parent,
              .account_id = change.account_id,
              .name = snapshot.name,
              .remote_id = change.item_id,
              .etag = values.etag,
              .size = snapshot.size,
              .sha256 = values.digest,
              .read_only = snapshot.read_only,
              .kind = values.kind};
  auto node = insert_keyed(row, *modified_at, values.name_key);
  if (!node) return std::unexpected(std::move(node.error()));
  return touch_group(values.parent, values.name_key, *node);
}

StateResult<std::optional<Store::OldGroup>> Store::collision_group_of(std::int64_t node) {
  auto statement = db_.prepare_cached("SELECT parent_node, name_key FROM nodes WHERE node_id = ?1");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->bind_all(node).step();
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::nullopt;
  sql::RowReader read(*statement);
  OldGroup group{read.optional_int64(0), read.optional_text(1)};
  if (read.failed()) return std::unexpected(read.failure());
  return group;
}

// The item may not go under itself or under one of its own descendants.
StateResult<void> Store::refuse_cycle(const ServerChange& change, std::int64_t node,
                                      const RowValues& values) {
  auto below = is_at_or_below(values.parent, node);
  if (!below) return std::unexpected(std::move(below.error()));
  if (!*below) return {};
  return std::unexpected(
      StateError::Cycle{values.kind, change.item_id, std::string(values.parent_id)});
}

// Answers the siblings touched: those of the group the item left, then those of the group it
// joined; none when it stayed in its group.
StateResult<std::vector<std::string>> Store::update_item(const ServerChange& change,
                                                         std::int64_t node,
                                                         const RowValues& values) {
  auto old = collision_group_of(node);
  if (!old) return std::unexpected(std::move(old.error()));
  if (!*old || (*old)->parent != values.parent) {
    if (auto refused = refuse_cycle(change, node, values); !refused)
      return std::unexpected(std::move(refused.error()));
  }

  auto update = db_.prepare_cached(
      "UPDATE nodes SET account_id = ?2, parent_node = ?3, kind = ?4, name = ?5, etag = ?6, "
      "size = ?7, sha256 = ?8, read_only = ?9, name_key = ?10, "
      "hydration = CASE WHEN ?11 THEN 'dataless' ELSE hydration END, "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%f','now'), "
      "modified_at = CASE WHEN ?12 IS NOT NULL THEN ?12 "
      "WHEN ?11 OR ?13 OR modified_at IS NULL THEN strftime('%Y-%m-%dT%H:%M:%fZ','now') "
      "ELSE modified_at END WHERE node_id = ?1");
  if (!update) return std::unexpected(std::move(update.error()));
  const Snapshot& snapshot = change.snapshot;
  update->bind_all(node, change.account_id, values.parent, node_kind_column(values.kind),
                   snapshot.name, values.etag, snapshot.size, std::nullopt,
                   std::int64_t{snapshot.read_only}, values.name_key,
                   std::int64_t{change.op == ServerOp::content_changed}, snapshot.modified_at,
                   std::int64_t{change.op == ServerOp::created});
  if (values.digest) update->bind(8, std::span<const std::uint8_t>(*values.digest));
  if (auto done = update->run(); !done) return std::unexpected(std::move(done.error()));

  std::vector<std::string> touched;
  if (!*old) return touched;
  auto& [old_parent, old_key] = **old;
  if (old_parent == values.parent && old_key == values.name_key) return touched;
  if (old_key) {
    auto left = touch_group(old_parent, *old_key, node);
    if (!left) return left;
    touched = std::move(*left);
  }
  auto joined = touch_group(values.parent, values.name_key, node);
  if (!joined) return joined;
  touched.insert(touched.end(), std::make_move_iterator(joined->begin()),
                 std::make_move_iterator(joined->end()));
  return touched;
}

StateResult<void> Store::stamp_root_from(const ServerChange& change, ChangeEffect& effect) {
  const auto& time = change.snapshot.modified_at;
  if (!time || time->empty()) return {};
  // Stored times share one RFC 3339 form, so comparing them as text orders them in time.
  auto stamped = queries::run(bound(
      db_.prepare_cached("UPDATE nodes SET modified_at = ?2, "
                         "updated_at = strftime('%Y-%m-%dT%H:%M:%f','now') "
                         "WHERE kind = 'account_root' AND remote_id = ?1 "
                         "AND (modified_at IS NULL OR modified_at < ?2)"),
      change.account_id, *time));
  if (!stamped) return stamped;
  if (db_.changes() > 0 &&
      std::find(effect.changed.begin(), effect.changed.end(), change.account_id) ==
          effect.changed.end()) {
    effect.changed.push_back(change.account_id);
  }
  return {};
}

// An upload that promoted this document is settled once the document itself has a row, or is
// gone.
StateResult<void> Store::settle_upload_of(const ServerChange& change) {
  return queries::run(bound(
      db_.prepare_cached("DELETE FROM upload_sessions WHERE document_id = ?1"), change.item_id));
}

StateResult<std::string> Store::sqlite_now_utc() {
  auto statement = db_.prepare_cached("SELECT strftime('%Y-%m-%dT%H:%M:%fZ','now')");
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  sql::RowReader read(*statement);
  auto now = read.text(0);
  if (read.failed()) return std::unexpected(read.failure());
  return now;
}

}  // namespace tq::syncstate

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
  return apply_atomic(change, std::nullopt, deferred);
}

StateResult<ChangeEffect> Store::apply_change_atomic(const ServerChange& change,
                                                     Surroundings surroundings,
                                                     TouchedGroups* deferred) {
  return apply_atomic(change, std::move(surroundings), deferred);
}

StateResult<ChangeEffect> Store::apply_atomic(const ServerChange& change,
                                              std::optional<Surroundings> surroundings,
                                              TouchedGroups* deferred) {
  sql::SavepointOnDemand savepoint(db_, kChangeSavepoint);
  // Outside a transaction the savepoint is what holds the change's reads and writes together.
  if (!db_.in_transaction()) {
    if (auto opened = savepoint.open(); !opened) return std::unexpected(std::move(opened.error()));
  }
  // Groups noted by a change that is rolled back go with its writes.
  TouchedGroups own;
  change_savepoint_ = &savepoint;
  auto effect = deferred ? apply_deferring_touches(change, own, std::move(surroundings))
                         : apply_surrounded(change, std::move(surroundings));
  change_savepoint_ = nullptr;
  effect = savepoint.close(std::move(effect));
  if (effect && deferred) deferred->absorb(std::move(own));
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

namespace {

// Whether the change names an item row of its own: the store goes by the client id for a
// client-level change, and a client trashes its own tree through its own id.
bool names_an_item(const ServerChange& change) {
  switch (change.op) {
    case ServerOp::subtree_granted:
    case ServerOp::subtree_revoked: return false;
    case ServerOp::trashed:
      return !(is_client_level(change.kind) && change.item_id == change.account_id);
    default: return !is_client_level(change.kind);
  }
}

// Everything a change is checked and filed against, in one statement since every change reads
// it: its client's row (0), its item's row (1), its parent's row in the client (2), and a row (3)
// when an upload session names the document as the one it promoted. A NULL id finds nothing.
constexpr std::string_view kSurroundings =
    "SELECT 0, node_id, kind, CASE WHEN typeof(modified_at) = 'text' THEN modified_at END "
    "FROM nodes WHERE remote_id = ?1 "
    "UNION ALL SELECT 1, node_id, kind, account_id FROM nodes WHERE remote_id = ?2 "
    "UNION ALL SELECT 2, node_id, kind, NULL FROM nodes WHERE remote_id = ?3 AND account_id = ?1 "
    "UNION ALL SELECT 3, 0, 'document', NULL "
    "WHERE EXISTS (SELECT 1 FROM upload_sessions WHERE document_id = ?4)";

}  // namespace

StateResult<Store::Surroundings> Store::surroundings(const ServerChange& change) {
  using Id = std::optional<std::string_view>;
  if (change.op == ServerOp::other) return Surroundings{};
  const bool names_item = names_an_item(change);
  // Only a change that files its item under a parent looks for it.
  const auto& parent_id = change.snapshot.parent_id;
  const bool files_item =
      names_item && change.op != ServerOp::trashed && parent_id && !parent_id->empty();
  const bool settles = change.kind == NodeKind::document && change.op != ServerOp::subtree_granted;
  auto statement = bound(db_.prepare_cached(kSurroundings), change.account_id,
                         names_item ? Id(change.item_id) : std::nullopt,
                         files_item ? Id(*parent_id) : std::nullopt,
                         settles ? Id(change.item_id) : std::nullopt);
  if (!statement) return std::unexpected(std::move(statement.error()));
  Surroundings found;
  std::optional<NodeKind> root_kind;
  auto rows = sql::collect_rows(*statement, [&](sql::RowReader& read) {
    const auto which = read.int64(0);
    const auto node = read.int64(1);
    const auto kind = node_kind_from_column(read.text(2));
    auto text = read.optional_text(3);
    switch (which) {
      case 0:
        root_kind = kind;
        found.root = ClientRoot{node, std::move(text)};
        break;
      case 1: found.item = KnownItem{node, std::move(text).value_or(""), kind}; break;
      case 2: found.parent = node; break;
      default: found.settles_upload = true; break;
    }
    return which;
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  // Server ids are unique across kinds, so an item holding the id leaves no room for the client.
  if (root_kind && *root_kind != NodeKind::account_root)
    return std::unexpected(StateError::NotAClient{change.account_id, *root_kind});
  // A client root is only ever its own client: no folder or document change may take one, and
  // a client's tree is trashed only by a client-level change of its own. An item of another
  // client is no reason to refuse: the change moves it into its own client's tree.
  if (found.item && found.item->kind == NodeKind::account_root)
    return std::unexpected(StateError::ForeignItem{change.item_id, change.account_id});
  if (files_item && !found.parent) found.missing_parent = *parent_id;
  return found;
}

StateResult<void> Store::before_writes(std::size_t statements) {
  if (!change_savepoint_ || statements < 2) return {};
  if (auto opened = change_savepoint_->open(); !opened) return std::unexpected(std::move(opened.error()));
  return {};
}

StateResult<ChangeEffect> Store::apply_server_change(const ServerChange& change) {
  return apply_surrounded(change, std::nullopt);
}

StateResult<ChangeEffect> Store::apply_surrounded(const ServerChange& change,
                                                  std::optional<Surroundings> surroundings) {
  ChangeEffect effect;
  if (change.op == ServerOp::other) return effect;
  // Read once: the boundary check and the filing both go by the rows as they stood before the
  // change.
  auto found = surroundings ? StateResult<Surroundings>(std::move(*surroundings)) : this->surroundings(change);
  if (!found) return std::unexpected(std::move(found.error()));
  const bool settles = found->settles_upload;
  const std::size_t settle_writes = settles ? 1 : 0;
  const std::size_t root_writes = found->root ? 0 : 1;
  switch (change.op) {
    case ServerOp::subtree_granted: {
      auto root = client_root_of(change.account_id, std::move(found->root));
      if (!root) return std::unexpected(std::move(root.error()));
      effect.changed.push_back(change.account_id);
      return effect;
    }
    case ServerOp::trashed:
    case ServerOp::subtree_revoked: {
      // The removal alone may restamp its group and date the root after it.
      if (auto ready = before_writes(2); !ready) return std::unexpected(std::move(ready.error()));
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
        if (auto ready = before_writes(root_writes + settle_writes); !ready)
          return std::unexpected(std::move(ready.error()));
        // Client names come only from the roots listing, never from the feed.
        auto root = client_root_of(change.account_id, std::move(found->root));
        if (!root) return std::unexpected(std::move(root.error()));
        effect.changed.push_back(change.account_id);
      } else {
        auto upserted = upsert_from_change(change, std::move(*found), settle_writes);
        if (!upserted) return upserted;
        effect = std::move(*upserted);
      }
      break;
  }
  if (settles) {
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

// The write of an item's row, with the groups it leaves and joins (the group left first) and
// the rows it will restamp there, all read before anything is written.
struct Store::ItemWrite {
  std::optional<std::int64_t> node;  // none for a new row
  std::vector<GroupTouch> touches;

  std::size_t statements() const {
    std::size_t count = 1;
    for (const auto& touch : touches) count += touch.members.size();
    return count;
  }
};

StateResult<ChangeEffect> Store::upsert_from_change(const ServerChange& change, Surroundings found,
                                                    std::size_t later_writes) {
  const Snapshot& snapshot = change.snapshot;
  // A root created just now may be the very row the item names.
  const bool root_created = !found.root;
  // The new root and the item's row make two statements already.
  if (auto ready = before_writes(root_created ? 2 : 0); !ready)
    return std::unexpected(std::move(ready.error()));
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
  if (found.parent) {
    values.parent = *found.parent;
    values.parent_id = *snapshot.parent_id;
  }

  auto existing = root_created ? known_item(change.item_id)
                               : StateResult<std::optional<KnownItem>>(std::move(found.item));
  if (!existing) return std::unexpected(std::move(existing.error()));
  auto write = *existing ? plan_update(change, (*existing)->node, values) : plan_insert(values);
  if (!write) return std::unexpected(std::move(write.error()));
  // A folder moved in from another client brings its contents with it.
  const bool moved_in = *existing && (*existing)->account_id != change.account_id;
  const bool root_written = *existing && (*existing)->node == root->node;
  const bool stamps_root = !root_is_as_late(snapshot, root->date, root_written);
  if (auto ready = before_writes(write->statements() + (moved_in ? 1 : 0) + (stamps_root ? 1 : 0) +
                                 later_writes);
      !ready)
    return std::unexpected(std::move(ready.error()));

  auto touched = write_item(change, values, std::move(*write));
  if (!touched) return std::unexpected(std::move(touched.error()));
  ChangeEffect effect;
  effect.changed.push_back(change.item_id);
  effect.changed.insert(effect.changed.end(), std::make_move_iterator(touched->begin()),
                        std::make_move_iterator(touched->end()));
  if (moved_in) {
    auto carried = carry_subtree_into((*existing)->node, change.account_id);
    if (!carried) return std::unexpected(std::move(carried.error()));
    effect.changed.insert(effect.changed.end(), std::make_move_iterator(carried->begin()),
                          std::make_move_iterator(carried->end()));
  }
  if (!stamps_root) return effect;
  if (auto stamped = stamp_root_from(change, effect); !stamped)
    return std::unexpected(std::move(stamped.error()));
  return effect;
}

StateResult<Store::ItemWrite> Store::plan_insert(const RowValues& values) {
  // The new row is not in its group yet, so every row there is a sibling to restamp.
  auto joined = read_touch(values.parent, values.name_key, std::nullopt);
  if (!joined) return std::unexpected(std::move(joined.error()));
  ItemWrite write;
  write.touches.push_back(std::move(*joined));
  return write;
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

// Touches the group the item leaves, then the group it joins; none when it stays in its group.
StateResult<Store::ItemWrite> Store::plan_update(const ServerChange& change, std::int64_t node,
                                                 const RowValues& values) {
  auto old = collision_group_of(node);
  if (!old) return std::unexpected(std::move(old.error()));
  if (!*old || (*old)->parent != values.parent) {
    if (auto refused = refuse_cycle(change, node, values); !refused)
      return std::unexpected(std::move(refused.error()));
  }
  ItemWrite write{.node = node, .touches = {}};
  if (!*old) return write;
  auto& [old_parent, old_key] = **old;
  if (old_parent == values.parent && old_key == values.name_key) return write;
  if (old_key) {
    auto left = read_touch(old_parent, *old_key, node);
    if (!left) return std::unexpected(std::move(left.error()));
    write.touches.push_back(std::move(*left));
  }
  auto joined = read_touch(values.parent, values.name_key, node);
  if (!joined) return std::unexpected(std::move(joined.error()));
  write.touches.push_back(std::move(*joined));
  return write;
}

// Answers the siblings touched, group by group.
StateResult<std::vector<std::string>> Store::write_item(const ServerChange& change,
                                                        const RowValues& values, ItemWrite write) {
  auto node = write.node ? update_item(change, *write.node, values) : insert_item(change, values);
  if (!node) return std::unexpected(std::move(node.error()));
  std::vector<std::string> touched;
  for (auto& touch : write.touches) {
    auto ids = apply_touch(std::move(touch), *node);
    if (!ids) return ids;
    touched.insert(touched.end(), std::make_move_iterator(ids->begin()),
                   std::make_move_iterator(ids->end()));
  }
  return touched;
}

StateResult<std::int64_t> Store::insert_item(const ServerChange& change, const RowValues& values) {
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
  return insert_keyed(row, *modified_at, values.name_key);
}

StateResult<std::int64_t> Store::update_item(const ServerChange& change, std::int64_t node,
                                             const RowValues& values) {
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
  return node;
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

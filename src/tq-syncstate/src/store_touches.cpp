/*
 * Gives a fresh updated_at to the nodes that share a parent and name key with a given item, and
 * returns their server ids. `read_touch` collects the group and `apply_touch` stamps it, so a
 * caller can change rows between the two; `touch_group` does both in one go. While `deferral_` is
 * set, neither touches the database: the group is noted in a TouchedGroups instead, and
 * `stamp_touched` later stamps the noted groups.
 */
#include <utility>

#include "store_queries.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

StateResult<std::vector<Store::GroupMember>> Store::group_members(
    std::optional<std::int64_t> parent, std::string_view name_key,
    std::optional<std::int64_t> except) {
  // `IS` and `IS NOT` treat NULL as a value: no parent finds the rows without one, and no `except`
  // leaves nobody out.
  auto select = bound(db_.prepare_cached("SELECT node_id, remote_id FROM nodes "
                                         "WHERE parent_node IS ?1 AND name_key = ?2 AND node_id IS NOT ?3"),
                      parent, name_key, except);
  if (!select) return std::unexpected(std::move(select.error()));
  auto members = sql::collect_rows(*select, [](sql::RowReader& read) {
    auto node_id = read.int64(0);
    return GroupMember{node_id, read.optional_text(1)};
  });
  if (!members) return std::unexpected(std::move(members.error()));
  return std::move(*members);
}

// Stops at the first failure; rows stamped before it keep their new time unless an enclosing
// transaction is rolled back.
StateResult<std::vector<std::string>> Store::restamp(std::vector<GroupMember> members) {
  std::vector<std::string> touched;
  for (auto& [node_id, remote_id] : members) {
    auto stamped = queries::run(bound(
        db_.prepare_cached("UPDATE nodes SET updated_at = strftime('%Y-%m-%dT%H:%M:%f','now') "
                           "WHERE node_id = ?1"),
        node_id));
    if (!stamped) return std::unexpected(std::move(stamped.error()));
    // A row without a server id is stamped too, but there is no id to report for it.
    if (remote_id) touched.push_back(std::move(*remote_id));
  }
  return touched;
}

StateResult<std::vector<std::string>> Store::touch_colliding(std::optional<std::int64_t> parent,
                                                             std::string_view name_key,
                                                             std::int64_t except) {
  auto members = group_members(parent, name_key, except);
  if (!members) return std::unexpected(std::move(members.error()));
  return restamp(std::move(*members));
}

StateResult<Store::GroupTouch> Store::read_touch(std::optional<std::int64_t> parent,
                                                 std::string_view name_key,
                                                 std::optional<std::int64_t> except) {
  GroupTouch touch{{parent, std::string(name_key)}, {}};
  // The members stay empty because a deferred `apply_touch` uses only the group, and
  // `stamp_touched` reads the members afresh.
  if (deferral_) return touch;
  auto members = group_members(parent, name_key, except);
  if (!members) return std::unexpected(std::move(members.error()));
  touch.members = std::move(*members);
  return touch;
}

// `deferral_` must be in the same state as at the matching `read_touch`; a touch read while
// deferring carries no members to stamp.
StateResult<std::vector<std::string>> Store::apply_touch(GroupTouch touch, std::int64_t item) {
  if (!deferral_) return restamp(std::move(touch.members));
  deferral_->into->note(std::move(touch.group), {item, deferral_->seq});
  return std::vector<std::string>{};
}

StateResult<std::vector<std::string>> Store::touch_group(std::optional<std::int64_t> parent,
                                                         std::string_view name_key,
                                                         std::int64_t item) {
  auto touch = read_touch(parent, name_key, item);
  if (!touch) return std::unexpected(std::move(touch.error()));
  return apply_touch(std::move(*touch), item);
}

StateResult<ChangeEffect> Store::apply_deferring_touches(const ServerChange& change,
                                                         TouchedGroups& into,
                                                         std::optional<Surroundings> surroundings) {
  deferral_ = Deferral{&into, change.seq};
  auto effect = apply_surrounded(change, std::move(surroundings));
  // Cleared on failure as well as success, before the result is returned: it points at the
  // caller's `into`, which need not outlive this call.
  deferral_.reset();
  return effect;
}

StateResult<std::vector<StampedGroup>> Store::stamp_touched(const TouchedGroups& groups) {
  std::vector<StampedGroup> stamped;
  stamped.reserve(groups.groups().size());
  for (const auto& [group, last] : groups.groups()) {
    // Leaves out the item noted with the group, and stamps directly whether or not a deferral is
    // set.
    auto ids = touch_colliding(group.parent, group.name_key, last.item);
    if (!ids) return std::unexpected(std::move(ids.error()));
    // A group with no server ids to report gets no entry, though its rows may have been stamped.
    if (!ids->empty()) stamped.push_back({last.seq, std::move(*ids)});
  }
  return stamped;
}

}  // namespace tq::syncstate

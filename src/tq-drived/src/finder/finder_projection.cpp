/*
 * Answers the Finder's questions from the local store alone: the children of a container, or a
 * single item by id. Every store read runs under a lock guard, and its rows or lookup are then
 * turned into file items by the reconcile functions. Lock errors pass through as they are; read
 * errors go through state_err.
 */
#include "tq/drived/finder_projection.hpp"

#include "parts/state_store.hpp"
#include "tq/reconcile/finder_lookup.hpp"
#include "tq/reconcile/ignore.hpp"

namespace tq::drived {

std::expected<std::vector<reconcile::FileItem>, api::ApiError> FinderProjection::enumerate_for_finder(
    std::string_view container_id) {
  // Outlives the block, so the conversion below runs with the store already released.
  std::vector<syncstate::ItemRow> rows;
  {
    auto store = store_.lock();
    if (!store) return std::unexpected(std::move(store.error()));
    auto children = (*store)->children(container_id);
    if (!children) return std::unexpected(state_err(children.error()));
    rows = std::move(*children);
  }
  return reconcile::finder_items(rows);
}

std::expected<std::optional<reconcile::FileItem>, api::ApiError> FinderProjection::resolve_for_finder(
    std::string_view item_id) {
  // Overwritten under the lock and checked after it. finder_names_ serves both the lookup and the
  // later naming.
  syncstate::StateResult<reconcile::FinderLookup> lookup = reconcile::FinderLookup{};
  {
    auto store = store_.lock();
    if (!store) return std::unexpected(std::move(store.error()));
    lookup = reconcile::lookup_for_finder(**store, item_id, finder_names_);
  }
  if (!lookup) return std::unexpected(state_err(lookup.error()));
  return reconcile::name_for_finder(std::move(*lookup), item_id, finder_names_);
}

std::expected<std::optional<reconcile::FileItem>, api::ApiError> FinderProjection::resolve_item(
    std::string_view item_id) {
  auto store = store_.lock();
  if (!store) return std::unexpected(std::move(store.error()));
  auto row = (*store)->item(item_id);
  if (!row) return std::unexpected(state_err(row.error()));
  // Unknown id: success with an empty optional, which callers must tell apart from an error.
  if (!*row) return std::nullopt;
  return reconcile::file_item(**row);
}

bool FinderProjection::is_ignored_name(std::string_view name) { return reconcile::is_ignored(name); }

}  // namespace tq::drived

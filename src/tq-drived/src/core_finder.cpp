// The Finder's reads of the local projection: no service call, no guard.

#include "tq/drived/core.hpp"
#include "tq/reconcile/finder_lookup.hpp"

namespace tq::drived {

// The store stays locked for as long as the caller keeps the returned guard, so the callers below
// decide by scope how long they hold it. A failed lock is reported as a Network error, while a
// failed read goes through state_err and becomes Io.
std::expected<Core::StoreGuard, api::ApiError> Core::lock_store() {
  auto guard = store_.lock();
  if (!guard) return std::unexpected(api::ApiError::Network{guard.error().message()});
  return std::move(*guard);
}

std::expected<std::vector<reconcile::FileItem>, api::ApiError> Core::enumerate_for_finder(
    std::string_view container_id) {
  // Declared outside the block so that the rows outlive the guard: the store is released before
  // finder_items converts them.
  std::vector<syncstate::ItemRow> rows;
  {
    auto store = lock_store();
    if (!store) return std::unexpected(std::move(store.error()));
    auto children = (*store)->children(container_id);
    if (!children) return std::unexpected(state_err(children.error()));
    rows = std::move(*children);
  }
  return reconcile::finder_items(rows);
}

std::expected<std::optional<reconcile::FileItem>, api::ApiError> Core::resolve_for_finder(
    std::string_view item_id) {
  // Only a starting value, replaced under the lock. The outcome is examined after the block, so
  // naming the item does not hold the store.
  syncstate::StateResult<reconcile::FinderLookup> lookup = reconcile::FinderLookup{};
  {
    auto store = lock_store();
    if (!store) return std::unexpected(std::move(store.error()));
    lookup = reconcile::lookup_for_finder(**store, item_id, finder_names_);
  }
  if (!lookup) return std::unexpected(state_err(lookup.error()));
  return reconcile::name_for_finder(std::move(*lookup), item_id, finder_names_);
}

std::expected<std::optional<reconcile::FileItem>, api::ApiError> Core::resolve_item(
    std::string_view item_id) {
  auto store = lock_store();
  if (!store) return std::unexpected(std::move(store.error()));
  auto row = (*store)->item(item_id);
  if (!row) return std::unexpected(state_err(row.error()));
  // An id without a row is a successful answer with nothing in it, not an error.
  if (!*row) return std::nullopt;
  return reconcile::file_item(**row);
}

api::ApiError state_err(const syncstate::StateError& error) {
  return api::ApiError::Io{error.to_string()};
}

}  // namespace tq::drived

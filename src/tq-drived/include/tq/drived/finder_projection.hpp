#pragma once

// The Finder's reads of the local projection, on the caller's thread: no service call, no
// guard. A store failure answers ApiError::Io.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/reconcile/file_item.hpp"
#include "tq/reconcile/finder_name_memo.hpp"

namespace tq::drived {

class StateStore;

class FinderProjection {
 public:
  explicit FinderProjection(StateStore& store) : store_(store) {}

  // The children of a container (empty id: the client roots) under the names Finder shows,
  // an unknown container giving none.
  std::expected<std::vector<reconcile::FileItem>, api::ApiError> enumerate_for_finder(std::string_view container_id);
  // One item under the name Finder shows for it, the same its folder's enumeration gives it.
  std::expected<std::optional<reconcile::FileItem>, api::ApiError> resolve_for_finder(std::string_view item_id);
  // One item under its stored name.
  std::expected<std::optional<reconcile::FileItem>, api::ApiError> resolve_item(std::string_view item_id);
  // Whether the Drive never sends a file of this name to the service.
  static bool is_ignored_name(std::string_view name);

 private:
  StateStore& store_;
  reconcile::FinderNameMemo finder_names_;  // has its own lock, taken after the store's
};

}  // namespace tq::drived

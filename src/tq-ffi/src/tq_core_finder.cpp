// The Finder's synchronous reads: on the caller's thread, from local state only.

#include "ffi_error_from.hpp"
#include "file_item_result.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/finder_projection.hpp"
#include "synchronous_call.hpp"

namespace tq {

// Answers lookups directly, without a future, converting each core item with file_item_result.
// Core errors pass through ffi_error_from, so the host sees only its own error type.
Result<std::vector<FileItemResult>> TqCore::enumerate_children(
    const std::string& container_id) const {
  return detail::result_or_fault([&]() -> Result<std::vector<FileItemResult>> {
    auto items = core_->finder().enumerate_for_finder(container_id);
    if (!items) return std::unexpected(ffi_error_from(std::move(items.error())));
    std::vector<FileItemResult> results;
    // Reserving the final size first spares the loop any reallocation; an empty container gives an
    // empty list, not an error.
    results.reserve(items->size());
    for (auto& item : *items) results.push_back(detail::file_item_result(std::move(item)));
    return results;
  });
}

Result<std::optional<FileItemResult>> TqCore::resolve_item(const std::string& item_id) const {
  return detail::result_or_fault([&]() -> Result<std::optional<FileItemResult>> {
    auto item = core_->finder().resolve_for_finder(item_id);
    if (!item) return std::unexpected(ffi_error_from(std::move(item.error())));
    // The core's answer has two layers: the outer holds an error, the inner may be empty. An empty
    // inner one is a success without an item, so it must not become an error.
    if (!*item) return std::nullopt;
    return detail::file_item_result(std::move(**item));
  });
}

bool TqCore::is_ignored_name(const std::string& name) const {
  // Calls a static function, so the answer does not depend on this core's state.
  return detail::value_or_default([&] { return drived::FinderProjection::is_ignored_name(name); });
}

}  // namespace tq

/*
 * Remembers the finished items of a single folder at a single store revision, shared under a
 * mutex. Each keep replaces the previous folder whole, and find misses unless parent and revision
 * both match.
 */
#include "tq/reconcile/finder_name_memo.hpp"

namespace tq::reconcile {

std::optional<FileItem> FinderNameMemo::find(std::string_view parent_id, std::string_view item_id,
                                             const syncstate::StoreRevision& revision) const {
  std::scoped_lock lock(mutex_);
  if (!folder_ || folder_->parent_id != parent_id || folder_->revision != revision) {
    return std::nullopt;
  }
  auto found = folder_->by_id.find(std::string(item_id));
  if (found == folder_->by_id.end()) return std::nullopt;
  // Returned as a copy made under the lock, because a later keep destroys this list.
  return folder_->items[found->second];
}

void FinderNameMemo::keep(std::string parent_id, const syncstate::StoreRevision& revision,
                          std::vector<FileItem> items) {
  Folder folder{std::move(parent_id), revision, std::move(items), {}};
  folder.by_id.reserve(folder.items.size());
  // Positions stay valid when the folder is moved.
  for (std::size_t i = 0; i < folder.items.size(); ++i) folder.by_id.emplace(folder.items[i].id, i);
  std::scoped_lock lock(mutex_);
  folder_ = std::move(folder);
}

}  // namespace tq::reconcile

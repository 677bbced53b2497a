/*
 * Remembers one folder id per account, behind a mutex that each method holds for its whole body.
 * Lookups hand out a copy, which stays valid when another thread replaces or drops the entry.
 */
#include "tq/api/folders/folder_cache.hpp"

namespace tq::api {

std::optional<std::string> FolderCache::cached(std::string_view account_id) const {
  std::scoped_lock lock(mutex_);
  auto found = folders_.find(account_id);
  if (found == folders_.end()) return std::nullopt;
  return found->second;
}

void FolderCache::insert(std::string account_id, std::string folder_id) {
  std::scoped_lock lock(mutex_);
  folders_.insert_or_assign(std::move(account_id), std::move(folder_id));
}

void FolderCache::invalidate(std::string_view account_id) {
  std::scoped_lock lock(mutex_);
  if (auto found = folders_.find(account_id); found != folders_.end()) folders_.erase(found);
}

}  // namespace tq::api

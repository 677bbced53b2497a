#pragma once

// The Finder names of the last folder that had to be named whole, kept while the store is
// unchanged: resolving many colliding items of one large folder then names it once instead of
// once per item. Any thread may use it; it has its own lock and never takes the store's.

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tq/reconcile/file_item.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::reconcile {

class FinderNameMemo {
 public:
  // The item as its folder named it, when that folder was named at `revision`.
  std::optional<FileItem> find(std::string_view parent_id, std::string_view item_id,
                               const syncstate::StoreRevision& revision) const;
  // Keeps `items`, the whole folder named at `revision`, in place of the folder kept before.
  void keep(std::string parent_id, const syncstate::StoreRevision& revision,
            std::vector<FileItem> items);

 private:
  struct Folder {
    std::string parent_id;
    syncstate::StoreRevision revision;
    std::vector<FileItem> items;
    std::unordered_map<std::string, std::size_t> by_id;
  };

  mutable std::mutex mutex_;
  std::optional<Folder> folder_;  // guarded by mutex_
};

}  // namespace tq::reconcile

#pragma once

// Resolving one item under the name Finder shows for it, in two steps so that the caller can
// let go of the store before the names are computed: `lookup_for_finder` reads what the name
// depends on (under the store lock), `name_for_finder` computes it (outside it). The name always
// equals the one the item gets when its whole folder is enumerated.

#include <optional>
#include <string_view>
#include <vector>

#include "tq/reconcile/file_item.hpp"
#include "tq/reconcile/finder_name_memo.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::reconcile {

struct FinderLookup {
  std::optional<syncstate::ItemRow> row;  // none when the id has no row
  bool collides = false;
  // For a colliding item: its name as the memo kept it, or else every row of its folder (the
  // client roots for a root) and the store's revision they were read at.
  std::optional<FileItem> remembered;
  std::vector<syncstate::ItemRow> siblings;
  syncstate::StoreRevision revision;
};

// Reads the row and, only when its name collides with a sibling's and the memo does not know
// the folder as it stands, the whole folder.
syncstate::StateResult<FinderLookup> lookup_for_finder(syncstate::Store& store,
                                                       std::string_view item_id,
                                                       const FinderNameMemo& memo);

// Names the item; a folder named whole is kept in the memo.
std::optional<FileItem> name_for_finder(FinderLookup lookup, std::string_view item_id,
                                        FinderNameMemo& memo);

}  // namespace tq::reconcile

/*
 * Works out the item Finder is shown for one id in two steps: lookup_for_finder does all the store
 * reads, and name_for_finder then builds the answer without the store. An item that collides with
 * nothing is sanitized alone, while a colliding one needs its whole sibling list. The named list
 * goes into the memo under parent id and revision, so a sibling asked for next at that revision
 * skips reading the children.
 */
#include "tq/reconcile/finder_lookup.hpp"

#include <algorithm>

#include "tq/reconcile/name.hpp"

namespace tq::reconcile {

syncstate::StateResult<FinderLookup> lookup_for_finder(syncstate::Store& store,
                                                       std::string_view item_id,
                                                       const FinderNameMemo& memo) {
  FinderLookup lookup;
  auto row = store.item(item_id);
  if (!row) return std::unexpected(std::move(row.error()));
  // An unknown id is a success with no row, which name_for_finder turns into nullopt; errors are
  // left for store failures.
  if (!*row) return lookup;
  lookup.row = std::move(*row);
  // Most items collide with nothing, and then their name needs no sibling at all.
  auto collides = store.has_finder_collision(item_id);
  if (!collides) return std::unexpected(std::move(collides.error()));
  lookup.collides = *collides;
  if (!lookup.collides) return lookup;

  // Read before the children, so the list is never filed under a revision later than the one it
  // was read at.
  auto revision = store.revision();
  if (!revision) return std::unexpected(std::move(revision.error()));
  lookup.revision = *revision;
  const std::string parent_id = lookup.row->parent_id.value_or(std::string());
  lookup.remembered = memo.find(parent_id, item_id, lookup.revision);
  if (lookup.remembered) return lookup;
  auto siblings = store.children(parent_id);
  if (!siblings) return std::unexpected(std::move(siblings.error()));
  lookup.siblings = std::move(*siblings);
  return lookup;
}

std::optional<FileItem> name_for_finder(FinderLookup lookup, std::string_view item_id,
                                        FinderNameMemo& memo) {
  if (!lookup.row) return std::nullopt;
  if (!lookup.collides) {
    FileItem item = file_item(*lookup.row);
    item.name = sanitize(item.name);
    return item;
  }
  if (lookup.remembered) return std::move(lookup.remembered);
  auto items = finder_items(lookup.siblings);
  auto named = std::find_if(items.begin(), items.end(),
                            [&](const FileItem& item) { return item.id == item_id; });
  std::optional<FileItem> answer;
  // Copied before the list is moved into the memo, since named points into it.
  if (named != items.end()) answer = *named;
  memo.keep(lookup.row->parent_id.value_or(std::string()), lookup.revision, std::move(items));
  return answer;
}

}  // namespace tq::reconcile

/*
 * Merges a confirmed edit into the row as the store holds it now. edit_over_row first settles the
 * cases that need no merge, then has kept_contents turn the row into a snapshot and laid_over
 * replace the fields the operation owns. The store is not touched here: the caller reads the row
 * and digest and applies the result in one transaction.
 */
#include "writeback/edit_over_row.hpp"

#include <utility>

#include "tq/reconcile/file_item.hpp"

namespace tq::drived {

namespace {

using syncstate::ServerOp;

// The edit's own fields laid over what the row holds.
syncstate::Snapshot laid_over(ServerOp op, syncstate::Snapshot edit, syncstate::Snapshot row) {
  switch (op) {
    case ServerOp::renamed: row.name = std::move(edit.name); break;
    case ServerOp::moved: row.parent_id = std::move(edit.parent_id); break;
    case ServerOp::content_changed:
      // With the row at revision 7, a save made over base 5 arrives as 6 and changes nothing, so
      // size, digest and revision keep describing the same version.
      if (edit.content_rev <= row.content_rev) break;
      row.size = edit.size;
      row.sha256 = std::move(edit.sha256);
      row.content_rev = edit.content_rev;
      break;
    case ServerOp::created:
    case ServerOp::metadata_changed:
    case ServerOp::trashed:
    case ServerOp::restored:
    case ServerOp::subtree_revoked:
    case ServerOp::subtree_granted:
    case ServerOp::other: return edit;
  }
  return row;
}

}  // namespace

syncstate::Snapshot kept_contents(const syncstate::ItemRow& row, std::optional<std::string> sha256) {
  return syncstate::Snapshot{.name = row.name,
                             .parent_id = row.parent_id,
                             .size = row.size,
                             .sha256 = std::move(sha256),
                             .content_rev = reconcile::rev_of(row),
                             .read_only = row.read_only,
                             .modified_at = std::nullopt};
}

std::optional<syncstate::ServerChange> edit_over_row(syncstate::ServerChange edit,
                                                     const std::optional<syncstate::ItemRow>& row,
                                                     std::optional<std::string> row_sha256) {
  if (edit.op == ServerOp::trashed) return edit;
  // Decided before the missing-row check below, which would otherwise drop every new item.
  if (edit.op == ServerOp::created) return row ? std::nullopt : std::optional(std::move(edit));
  if (!row) return std::nullopt;
  edit.account_id = row->account_id;
  edit.snapshot = laid_over(edit.op, std::move(edit.snapshot), kept_contents(*row, std::move(row_sha256)));
  return edit;
}

}  // namespace tq::drived

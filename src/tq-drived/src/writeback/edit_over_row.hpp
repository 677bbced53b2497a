#pragma once

// What a confirmed edit writes into its item's row. The edit owns only the fields it changed;
// every other field comes from the row as the store holds it when the edit is recorded, so
// that a feed page applied while the edit was out (a colleague's move, a new version) stands,
// and the result is that of the page and the edit applied one after the other.

#include <optional>
#include <string>

#include "tq/syncstate/records.hpp"
#include "tq/syncstate/server_change.hpp"

namespace tq::drived {

// The row as an edit that keeps its contents leaves it, with `sha256` as its digest.
syncstate::Snapshot kept_contents(const syncstate::ItemRow& row, std::optional<std::string> sha256);

// The change to record for `edit` over `row` (none when the store holds no such item) whose
// digest is `row_sha256`. A rename brings its name, a move its parent, new contents their size,
// digest and revision unless the row holds that revision or a later one already; each of these
// is filed under the row's client, and records nothing once the row is gone, since the feed
// removed the item after the service took the edit. A new item records nothing over a row the
// feed made first; a deletion is recorded as it is.
std::optional<syncstate::ServerChange> edit_over_row(syncstate::ServerChange edit,
                                                     const std::optional<syncstate::ItemRow>& row,
                                                     std::optional<std::string> row_sha256);

}  // namespace tq::drived

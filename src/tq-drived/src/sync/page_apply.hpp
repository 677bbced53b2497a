#pragma once

// One page of the change feed applied inside one store transaction: each change is tested for
// a missing client tree, applied, and recorded in the delta ring, and the anchor moves once
// the whole page is in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tq/syncstate/records.hpp"
#include "tq/syncstate/server_change.hpp"
#include "tq/syncstate/state_error.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::drived {

// One page of the feed as the store takes it.
struct FeedPage {
  std::vector<syncstate::ServerChange> changes;
  std::int64_t latest_anchor = 0;
};

// Where a pass stands in its page; the pass owns it across the page's transactions.
struct PageProgress {
  std::int64_t page_start = 0;  // the anchor the page was asked for with
  std::size_t index = 0;        // the next change to apply
  std::optional<std::int64_t> last_applied;

  // Where the anchor holds when the page stops short.
  std::int64_t held_anchor() const { return last_applied.value_or(page_start); }
};

// What one transaction of a page gave.
struct RunDone {};
// The change at `seq` needs its client's whole tree first.
struct RunBackfill {
  std::string client;
  std::int64_t seq = 0;
};
// The change at `seq` could not be tested or applied; the anchor holds before it.
struct RunStalled {
  std::int64_t seq = 0;
  std::string message;
};
using Run = std::variant<RunDone, RunBackfill, RunStalled>;

// The clients whose client-level entry a transaction applied, with the entry's seq.
using ClientLevelBatch = std::vector<std::pair<std::string, std::int64_t>>;

// Runs inside Store::transaction. Applies from `progress.index` on, appending what each change
// did to `effect` and each client-level change to `batch`. A client in `healed` is not tested
// for a backfill again; a revocation takes it out, so that a later grant is.
syncstate::StateResult<Run> apply_page(syncstate::Store& store, const FeedPage& page, PageProgress& progress,
                                       std::set<std::string>& healed, syncstate::ChangeEffect& effect,
                                       ClientLevelBatch& batch);

// Where the anchor stands once the whole page is in: its "latestAnchor", but never behind the
// page's start or its last applied change (a page that names no position must not rewind).
std::int64_t page_end_anchor(const FeedPage& page, const PageProgress& progress);

// Whether the change needs its client's tree first: a granted client with an empty tree, a
// change to a folder the projection never saw, or a change under a folder it lacks.
syncstate::StateResult<bool> backfill_wanted(syncstate::Store& store, const syncstate::ServerChange& change);

}  // namespace tq::drived

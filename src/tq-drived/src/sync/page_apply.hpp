#pragma once

// One page of the change feed applied inside one store transaction: each change is tested for
// a missing client tree, applied, and recorded in the delta ring, and the anchor moves once
// the whole page is in.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "parts/confirmed_edits.hpp"
#include "tq/api/drive_records.hpp"
#include "tq/syncstate/records.hpp"
#include "tq/syncstate/server_change.hpp"
#include "tq/syncstate/state_error.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::drived {

// One page of the feed as the Drive's page reader gave it: the entries that read, and in their
// places those that did not.
using FeedPage = api::ChangesPage;

// The entries of the page, both kinds.
std::size_t entry_count(const FeedPage& page);
// The seq of the entry at `position`, when it has one that reads.
std::optional<std::int64_t> seq_at(const FeedPage& page, std::size_t position);

// Where a pass stands in its page; the pass owns it across the page's transactions.
struct PageProgress {
  std::int64_t page_start = 0;  // the anchor the page was asked for with
  std::size_t index = 0;        // the next change to apply
  std::optional<std::int64_t> last_applied;

  // Where the anchor holds when the page stops short.
  std::int64_t held_anchor() const { return last_applied.value_or(page_start); }
  // The entry at `index` is done with; one with a seq is the last applied.
  void step_past(std::optional<std::int64_t> seq) {
    if (seq) last_applied = *seq;
    ++index;
  }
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

// Clients whose tree a pass fetched whole, each with the feed position its snapshot was taken at.
using HealedClients = std::map<std::string, std::int64_t>;

// What a page transaction works on besides the page: the pass's own state, handed in.
struct PageState {
  // Not tested for a backfill again; a revocation takes a client out, so that a later grant is.
  HealedClients& healed;
  syncstate::ChangeEffect& effect;  // what the applied changes did
  ClientLevelBatch& batch;          // the client-level changes applied
  ConfirmedEdits& edits;            // laid over the entries until the feed echoes them, and
                                    // told what each applied entry gave its row
};

// Runs inside Store::transaction. Applies from `progress.index` on, each entry as the renames,
// moves and deletions confirmed and not yet echoed leave it (ConfirmedEdits::lay_over). A
// collision group that several of its changes touch is restamped once, when the last of them
// is in, its members filed in the ring once.
//
// An entry that did not read, or whose change the store refuses for crossing the client
// boundary, can never be applied as it stands: it is passed over with a WARN event, and its
// client is owed a heal, stored with the anchor it lets pass, so that a later pass reads that
// client's tree again even after a restart. Its client is the one it names, else the one whose
// row its item names; a client id that an item holds names no client. A client this pass
// healed from a snapshot that already holds the entry owes nothing, and a folder or document
// change such a snapshot holds changes nothing. An entry that names no client the projection
// holds belongs to no tree here.
syncstate::StateResult<Run> apply_page(syncstate::Store& store, const FeedPage& page, PageProgress& progress,
                                       const PageState& state);

// Where the anchor stands once the whole page is in: its "latestAnchor", but never behind the
// page's start or its last applied change (a page that names no position must not rewind).
std::int64_t page_end_anchor(const FeedPage& page, const PageProgress& progress);

// Whether the change needs its client's tree first, by what it `met` in the store (a change the
// store refuses for crossing the client boundary meets nothing, and is passed over): a granted
// client with an empty tree, a change to a folder the projection never saw, or a change under a
// folder it lacks.
syncstate::StateResult<bool> backfill_wanted(syncstate::Store& store, const syncstate::ServerChange& change,
                                             const syncstate::Store::Surroundings& met);

}  // namespace tq::drived

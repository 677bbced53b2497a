#include "sync/page_apply.hpp"

#include <algorithm>
#include <string>

#include "sync/sync_log.hpp"

namespace tq::drived {

namespace {

using syncstate::NodeKind;
using syncstate::ServerChange;
using syncstate::ServerOp;
using syncstate::StateResult;

bool changes_a_known_folder(const ServerChange& change) {
  if (change.kind != NodeKind::folder) return false;
  switch (change.op) {
    case ServerOp::renamed:
    case ServerOp::moved:
    case ServerOp::content_changed:
    case ServerOp::metadata_changed:
    case ServerOp::restored: return true;
    default: return false;
  }
}

// A healed client's change whose parent is still missing lands at the client's top level.
void note_missing_parent(const ServerChange& change, const syncstate::Store::Surroundings& met) {
  if (met.missing_parent) {
    sync_log().info("parent folder is not in the client's snapshot \u2014 placing the item at the client's top level",
                    {{"seq", std::to_string(change.seq)}, {"item", change.item_id}, {"parent", *met.missing_parent}});
  }
}

// A snapshot taken at `anchor` already holds the client's folders and documents as every change
// up to it left them: applying such a change again would put back what a later one undid. The
// snapshot lists no client root, so a client-level change still applies.
bool held_by_snapshot(const ServerChange& change, std::int64_t anchor) {
  return !syncstate::is_client_level(change.kind) && change.seq <= anchor;
}

StateResult<Run> stall(syncstate::Store& store, const PageProgress& progress, std::int64_t seq,
                       const syncstate::StateError& error) {
  if (auto held = store.set_anchor(progress.held_anchor()); !held) return std::unexpected(held.error());
  return RunStalled{seq, error.to_string()};
}

// What stands at a position of the page: an entry that read, or one that did not.
struct Slot {
  const api::ChangeEntry* entry = nullptr;
  const api::UnreadEntry* unread = nullptr;
};

Slot slot_at(const FeedPage& page, std::size_t position) {
  const auto after = std::ranges::lower_bound(page.unread, position, {}, &api::UnreadEntry::position);
  if (after != page.unread.end() && after->position == position) return {nullptr, &*after};
  const auto unread_before = static_cast<std::size_t>(after - page.unread.begin());
  return {&page.entries[position - unread_before], nullptr};
}

// An entry the projection cannot take as it stands; see apply_page.
struct PassedOver {
  std::optional<std::int64_t> seq;
  std::optional<std::string> client;
  std::string item;
  std::string reason;
};

StateResult<void> pass_over(syncstate::Store& store, const FeedPage& page, const PassedOver& entry,
                            PageProgress& progress, const PageState& state) {
  const auto& client = entry.client;
  const auto seq_text = entry.seq ? std::to_string(*entry.seq) : std::string();
  if (!client) {
    sync_log().warn("skipped a feed entry that names no client the projection holds",
                    {{"seq", seq_text}, {"item", entry.item}, {"error", entry.reason}});
  } else {
    sync_log().warn("skipped a feed entry the projection cannot take \u2014 its client is read again from the snapshot",
                    {{"seq", seq_text}, {"item", entry.item}, {"account", *client}, {"error", entry.reason}});
    // An entry without a seq of its own lies no later than the page's end.
    const auto at = entry.seq.value_or(page_end_anchor(page, progress));
    const auto healed = state.healed.find(*client);
    // A snapshot this pass read at or after the entry already holds what it meant.
    if (healed == state.healed.end() || at > healed->second) {
      if (auto owed = store.owe_heal(*client, at); !owed) return owed;
    }
  }
  progress.step_past(entry.seq);
  return {};
}

// An entry that did not read belongs to the client it names, else to the one whose row its
// item names. A client id that an item holds names no client.
StateResult<PassedOver> unread_entry(syncstate::Store& store, const api::UnreadEntry& unread) {
  PassedOver entry{unread.seq, unread.account_id, unread.item_id.value_or(""), unread.error};
  if (entry.client) {
    auto row = store.item(*entry.client);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row && (*row)->kind != NodeKind::account_root) entry.client.reset();
  } else if (!entry.item.empty()) {
    auto row = store.item(entry.item);
    if (!row) return std::unexpected(std::move(row.error()));
    if (*row) entry.client = std::move((*row)->account_id);
  }
  return entry;
}

// A client id that an item holds names no client tree to read again.
PassedOver refused_entry(const ServerChange& change, const syncstate::StateError& refusal) {
  std::optional<std::string> client;
  if (!refusal.is_not_a_client()) client = change.account_id;
  return {change.seq, std::move(client), change.item_id, refusal.to_string()};
}

void record(syncstate::Store& store, std::int64_t seq, const syncstate::ChangeEffect& applied) {
  if (auto recorded = store.record_deltas(seq, applied); !recorded) {
    sync_log().warn("could not record the sync delta \u2014 enumerators may re-enumerate",
                    {{"seq", std::to_string(seq)}, {"error", recorded.error().to_string()}});
  }
}

}  // namespace

std::size_t entry_count(const FeedPage& page) { return page.entries.size() + page.unread.size(); }

std::optional<std::int64_t> seq_at(const FeedPage& page, std::size_t position) {
  const auto slot = slot_at(page, position);
  return slot.entry ? std::optional(slot.entry->seq) : slot.unread->seq;
}

std::int64_t page_end_anchor(const FeedPage& page, const PageProgress& progress) {
  return std::max({progress.page_start, page.latest_anchor, progress.last_applied.value_or(progress.page_start)});
}

StateResult<bool> backfill_wanted(syncstate::Store& store, const ServerChange& change,
                                  const syncstate::Store::Surroundings& met) {
  if (change.op == ServerOp::subtree_granted) {
    auto has_contents = store.has_account_contents(change.account_id);
    if (!has_contents) return std::unexpected(has_contents.error());
    return !*has_contents;
  }
  if (changes_a_known_folder(change) && !met.item) return true;
  return met.missing_parent.has_value();
}

namespace {

// A change that read: applied, passed over, or where the transaction stops (a backfill or a
// stall). Its surroundings are read once, for the backfill test and the apply alike.
StateResult<std::optional<Run>> take_change(syncstate::Store& store, const FeedPage& page, const ServerChange& change,
                                            PageProgress& progress, const PageState& state,
                                            syncstate::TouchedGroups& touched) {
  const auto healed = state.healed.find(change.account_id);
  const bool client_healed = healed != state.healed.end();
  if (client_healed && held_by_snapshot(change, healed->second)) {
    progress.step_past(change.seq);
    return std::nullopt;
  }
  auto met = store.surroundings(change);
  if (!met && met.error().crosses_client_boundary()) {
    auto passed = pass_over(store, page, refused_entry(change, met.error()), progress, state);
    if (!passed) return std::unexpected(std::move(passed.error()));
    return std::nullopt;
  }
  if (!met) return stall(store, progress, change.seq, met.error());
  if (client_healed) {
    note_missing_parent(change, *met);
  } else {
    auto wanted = backfill_wanted(store, change, *met);
    if (!wanted) return stall(store, progress, change.seq, wanted.error());
    if (*wanted) return RunBackfill{change.account_id, change.seq};
  }
  auto applied = store.apply_change_atomic(change, std::move(*met), &touched);
  if (!applied) return stall(store, progress, change.seq, applied.error());
  record(store, change.seq, *applied);
  state.edits.applied(change);
  state.effect.append(std::move(*applied));
  progress.step_past(change.seq);
  if (syncstate::is_client_level(change.kind)) state.batch.emplace_back(change.account_id, change.seq);
  if (change.op == ServerOp::subtree_revoked) state.healed.erase(change.account_id);
  return std::nullopt;
}

// The entries from `progress.index` on, up to the end of the page or the first that stops it;
// the collision groups they touch are noted in `touched`.
StateResult<Run> apply_entries(syncstate::Store& store, const FeedPage& page, PageProgress& progress,
                               const PageState& state, syncstate::TouchedGroups& touched) {
  while (progress.index < entry_count(page)) {
    const auto slot = slot_at(page, progress.index);
    if (slot.unread) {
      auto entry = unread_entry(store, *slot.unread);
      if (!entry) return std::unexpected(std::move(entry.error()));
      if (auto passed = pass_over(store, page, *entry, progress, state); !passed) {
        return std::unexpected(std::move(passed.error()));
      }
      continue;
    }
    auto change = slot.entry->to_server_change();
    state.edits.lay_over(change);
    auto stop = take_change(store, page, change, progress, state, touched);
    if (!stop) return std::unexpected(std::move(stop.error()));
    if (*stop) return std::move(**stop);
  }
  return RunDone{};
}

// Each group the transaction's changes touched, restamped once now that they are all in, its
// members filed under the seq of the last change that touched it.
StateResult<void> stamp_touched(syncstate::Store& store, const syncstate::TouchedGroups& touched,
                                const PageState& state) {
  auto stamped = store.stamp_touched(touched);
  if (!stamped) return std::unexpected(stamped.error());
  for (auto& group : *stamped) {
    syncstate::ChangeEffect members{std::move(group.ids), {}};
    record(store, group.seq, members);
    state.effect.append(std::move(members));
  }
  return {};
}

}  // namespace

StateResult<Run> apply_page(syncstate::Store& store, const FeedPage& page, PageProgress& progress,
                            const PageState& state) {
  syncstate::TouchedGroups touched;
  auto run = apply_entries(store, page, progress, state, touched);
  if (!run) return run;
  // Before the trim, which must see every row the transaction files.
  if (auto stamped = stamp_touched(store, touched, state); !stamped) return std::unexpected(stamped.error());
  if (std::holds_alternative<RunDone>(*run)) {
    if (auto set = store.set_anchor(page_end_anchor(page, progress)); !set) return std::unexpected(set.error());
  }
  if (!std::holds_alternative<RunStalled>(*run)) {
    if (auto trimmed = store.trim_deltas(); !trimmed) return std::unexpected(trimmed.error());
  }
  return run;
}

}  // namespace tq::drived

#include "sync/client_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "parts/confirmed_edits.hpp"
#include "parts/state_store.hpp"
#include "session/guard_gateway.hpp"
#include "sync/sync_log.hpp"

namespace tq::drived {

namespace {

std::string capped_text(const std::string& client) {
  return "the snapshot of account " + client + " ran past " + std::to_string(kSnapshotPageCap) + " pages";
}

Task<std::expected<api::SnapshotPage, api::ApiError>> snapshot_page(GuardGateway& gateway, const std::string& client,
                                                                   const std::optional<std::string>& cursor,
                                                                   Guard guard) {
  const auto read = [&](const ServiceClients& clients) { return clients.desktop.snapshot(client, cursor); };
  if (guard == Guard::applied) co_return co_await gateway.call(read);
  co_return co_await gateway.call_unguarded(read);
}

}  // namespace

Task<std::expected<ClientSnapshot, SnapshotFailure>> read_client_snapshot(GuardGateway& gateway, std::string client,
                                                                         Guard guard) {
  ClientSnapshot snapshot{.changes = {}, .anchor = std::numeric_limits<std::int64_t>::max()};
  std::optional<std::string> cursor;
  for (int pages = 0;; ++pages) {
    if (pages == kSnapshotPageCap) co_return std::unexpected(SnapshotCapped{capped_text(client)});
    auto page = co_await snapshot_page(gateway, client, cursor, guard);
    if (!page) co_return std::unexpected(std::move(page.error()));
    snapshot.anchor = std::min(snapshot.anchor, page->anchor);
    for (const auto& entry : page->entries) {
      // A page may list other clients' items too; they are not this client's tree.
      if (entry.account_id == client) snapshot.changes.push_back(entry.to_server_change());
    }
    for (const auto& unread : page->unread) {
      log_skipped_snapshot_entry(client, unread);
      if (snapshot.unread_items && unread.item_id) {
        snapshot.unread_items->insert(*unread.item_id);
      } else {
        snapshot.unread_items.reset();
      }
    }
    if (!page->next_cursor) co_return snapshot;
    cursor = std::move(page->next_cursor);
  }
}

namespace {

// Every item the snapshot lists, read or not; none when an entry that did not read named no
// item, so that what the snapshot lists is not known.
std::optional<std::set<std::string>> listed_items(const ClientSnapshot& snapshot) {
  if (!snapshot.unread_items) return std::nullopt;
  auto listed = *snapshot.unread_items;
  for (const auto& change : snapshot.changes) listed.insert(change.item_id);
  return listed;
}

// The client's tree made what the snapshot lists. Rows of items the snapshot may list in an
// entry that did not read are kept rather than guessed away, and so are rows made or changed
// since `before` was read, which the snapshot, asked for after, may not know: a folder the Drive
// created meanwhile, say.
syncstate::StateResult<syncstate::ChangeEffect> apply_snapshot(syncstate::Store& tx, const std::string& client,
                                                               const ClientSnapshot& snapshot,
                                                               const syncstate::RowStamps& before,
                                                               std::vector<syncstate::LeftOutChange>& left_out) {
  // Read before the batch, whose own writes restamp rows it does not list.
  auto newer = tx.rows_changed_since(client, before);
  if (!newer) return std::unexpected(std::move(newer.error()));
  auto effect = tx.apply_batch(snapshot.changes, &left_out);
  if (!effect) return effect;
  auto listed = listed_items(snapshot);
  if (!listed) return effect;
  listed->merge(*newer);
  auto removed = tx.remove_unlisted_rows(client, *listed);
  if (!removed) return std::unexpected(std::move(removed.error()));
  effect->append(std::move(*removed));
  return effect;
}

// What the store held of the client when its snapshot was asked for: the stamps of its rows, and
// the newest seq it was owed a heal for (0 when none).
struct BeforeSnapshot {
  syncstate::RowStamps stamps;
  std::int64_t owed = 0;
};

std::expected<BeforeSnapshot, HealFailure> before_snapshot(StateStore& store, std::uint64_t wipes,
                                                           const std::string& client) {
  auto locked = store.lock_unless_wiped_since(wipes);
  if (!locked) return std::unexpected(std::move(locked.error()));
  auto stamps = (*locked)->row_stamps(client);
  if (!stamps) return std::unexpected(std::move(stamps.error()));
  auto owed = (*locked)->owed_heal(client);
  if (!owed) return std::unexpected(std::move(owed.error()));
  return BeforeSnapshot{std::move(*stamps), owed->value_or(0)};
}

// The newest seq a snapshot holds: its anchor, or when it names none (that reads as 0), every
// debt recorded before it was asked for, since it was taken after them.
std::int64_t covered_seq(const ClientSnapshot& snapshot, std::int64_t owed_before) {
  return snapshot.anchor > 0 ? snapshot.anchor : owed_before;
}

}  // namespace

Task<std::expected<Healed, HealFailure>> heal_account(GuardGateway& gateway, StateStore& store, ConfirmedEdits& edits,
                                                     std::uint64_t wipes, std::string client, std::int64_t seq) {
  auto before = before_snapshot(store, wipes, client);
  if (!before) co_return std::unexpected(std::move(before.error()));
  // Noted before the snapshot is asked for: an edit confirmed after it may be newer than what
  // the snapshot lists.
  const auto read_at = edits.count();
  auto fetched = co_await read_client_snapshot(gateway, client, Guard::applied);
  if (!fetched) {
    co_return std::unexpected(std::visit([](auto failure) -> HealFailure { return failure; }, std::move(fetched.error())));
  }
  auto locked = store.lock_unless_wiped_since(wipes);
  if (!locked) co_return std::unexpected(std::move(locked.error()));
  std::vector<syncstate::LeftOutChange> left_out;
  auto healed = (*locked)->transaction([&](syncstate::Store& tx) -> syncstate::StateResult<syncstate::ChangeEffect> {
    left_out.clear();
    // Under the store's lock, as a page's entries are, so that no edit recorded meanwhile is missed.
    for (auto& change : fetched->changes) edits.lay_over(change, read_at);
    auto effect = apply_snapshot(tx, client, *fetched, before->stamps, left_out);
    if (!effect) return effect;
    if (auto recorded = tx.record_deltas(seq, *effect); !recorded) return std::unexpected(recorded.error());
    if (auto settled = tx.settle_heal(client, covered_seq(*fetched, before->owed)); !settled) return std::unexpected(settled.error());
    return effect;
  });
  if (!healed) co_return std::unexpected(std::move(healed.error()));
  log_left_out(client, left_out);
  co_return Healed{std::move(*healed), fetched->anchor};
}

void log_skipped_snapshot_entry(const std::string& client, const api::UnreadEntry& unread) {
  sync_log().warn("skipped a snapshot entry that could not be read",
                  {{"account", client}, {"item", unread.item_id.value_or("")}, {"error", unread.error}});
}

void log_left_out(const std::string& client, const std::vector<syncstate::LeftOutChange>& left_out) {
  for (const auto& change : left_out) {
    sync_log().warn("skipped a snapshot entry that would cross into another client's tree",
                    {{"account", client}, {"seq", std::to_string(change.seq)}, {"item", change.item_id},
                     {"error", change.reason}});
  }
}

std::string failure_text(const HealFailure& failure) {
  return std::visit(
      [](const auto& f) -> std::string {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, SnapshotCapped>) {
          return f.message;
        } else {
          return f.to_string();
        }
      },
      failure);
}

}  // namespace tq::drived

#include "sync/client_snapshot.hpp"

#include <algorithm>
#include <limits>
#include <optional>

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
    for (const auto& unread : page->unread) log_skipped_snapshot_entry(client, unread);
    if (!page->next_cursor) co_return snapshot;
    cursor = std::move(page->next_cursor);
  }
}

Task<std::expected<syncstate::ChangeEffect, HealFailure>> heal_account(GuardGateway& gateway, StateStore& store,
                                                                      std::string client, std::int64_t seq) {
  auto fetched = co_await read_client_snapshot(gateway, client, Guard::applied);
  if (!fetched) {
    co_return std::unexpected(std::visit([](auto failure) -> HealFailure { return failure; }, std::move(fetched.error())));
  }
  auto locked = store.lock();
  if (!locked) co_return std::unexpected(std::move(locked.error()));
  std::vector<syncstate::LeftOutChange> left_out;
  auto healed = (*locked)->transaction([&](syncstate::Store& tx) -> syncstate::StateResult<syncstate::ChangeEffect> {
    left_out.clear();
    auto effect = tx.apply_batch(fetched->changes, &left_out);
    if (!effect) return effect;
    if (auto recorded = tx.record_deltas(seq, *effect); !recorded) return std::unexpected(recorded.error());
    return effect;
  });
  if (!healed) co_return std::unexpected(std::move(healed.error()));
  log_left_out(client, left_out);
  co_return std::move(*healed);
}

void log_skipped_snapshot_entry(const std::string& client, const api::UnreadEntry& unread) {
  sync_log().warn("skipped a snapshot entry that could not be read",
                  {{"account", client}, {"item", unread.item_id.value_or("")}, {"error", unread.error}});
}

void log_left_out(const std::string& client, const std::vector<syncstate::LeftOutChange>& left_out) {
  for (const auto& change : left_out) {
    sync_log().warn("skipped a snapshot entry that names another client's item",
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

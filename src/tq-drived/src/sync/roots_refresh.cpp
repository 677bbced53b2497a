// The client list refresh at the end of a pass: every listed client's root is brought up to
// date (new and renamed roots reach Finder through the delta ring), a client that is new or
// still empty gets its whole tree, and the clients no longer listed are pruned. Nothing of it
// fails the pass.

#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "sync/client_prune.hpp"
#include "sync/client_snapshot.hpp"
#include "sync/sync_log.hpp"
#include "tq/drived/drive_sync.hpp"

namespace tq::drived {

namespace {

// A client the projection did not hold, or one still empty that this core has not filled.
bool needs_tree(syncstate::Store& store, const std::string& client, bool existed,
                const std::set<std::string>& healed) {
  if (!existed) return true;
  auto has_contents = store.has_account_contents(client);
  return has_contents && !*has_contents && !healed.contains(client);
}

}  // namespace

syncstate::ChangeEffect DriveSync::update_listed_roots(syncstate::Store& store, const api::RootsPage& page,
                                                       const ClientLevelSeqs& client_seqs, std::int64_t anchor,
                                                       std::vector<std::string>& backfills) {
  syncstate::ChangeEffect effect;
  for (const auto& root : page.roots) {
    auto node = store.node_id_by_remote(root.account_id);
    const bool existed = node && *node;
    auto upserted = store.upsert_account_root(root.account_id, root.name);
    if (upserted && *upserted) {
      const auto seq = client_seqs.contains(root.account_id) ? client_seqs.at(root.account_id) : anchor + 1;
      syncstate::ChangeEffect renamed{.changed = {root.account_id}, .deleted = {}};
      if (auto recorded = store.record_deltas(seq, renamed); !recorded) {
        sync_log().warn("could not record a client rename in the delta ring", {{"error", recorded.error().to_string()}});
      }
      effect.changed.push_back(root.account_id);
    }
    if (needs_tree(store, root.account_id, existed, healed_clients_) || heal_owed_.contains(root.account_id)) {
      backfills.push_back(root.account_id);
    }
  }
  // A client the list does not name is not the staff member's: its tree is not read, and the
  // prune takes it away.
  std::erase_if(heal_owed_,
                [&](const std::string& client) { return std::ranges::find(backfills, client) == backfills.end(); });
  return effect;
}

Task<syncstate::ChangeEffect> DriveSync::reconcile_roots(std::int64_t anchor, ClientLevelSeqs client_seqs) {
  const auto list = [](const ServiceClients& clients) { return clients.desktop.roots(false); };
  auto page = co_await gateway_.call_unguarded(list);
  if (!page) {
    sync_log().debug("root refresh skipped", {{"error", page.error().to_string()}});
    co_return syncstate::ChangeEffect{};
  }
  roots_read_at_ = parts_.clock->now();
  syncstate::ChangeEffect effect;
  std::vector<std::string> backfills;
  {
    auto store = parts_.store.lock();
    if (!store) co_return effect;
    effect = update_listed_roots(**store, *page, client_seqs, anchor, backfills);
    ClientListing listing{.listed = {}, .as_of = page->as_of};
    for (const auto& root : page->roots) listing.listed.insert(root.account_id);
    effect.append(prune_missing_roots(**store, listing, anchor, base::unix_seconds(parts_.clock->wall_now()),
                                      healed_clients_));
  }
  for (const auto& client : backfills) {
    // Filed just above the pass's anchor, where an enumerator already at that anchor sees it.
    auto healed = co_await heal_account(gateway_, parts_.store, client, anchor + 1);
    if (!healed) {
      sync_log().info("could not fetch a listed client's tree \u2014 retrying on the next refresh",
                      {{"account", client}, {"error", failure_text(healed.error())}});
      continue;
    }
    healed_clients_.insert(client);
    heal_owed_.erase(client);
    effect.append(std::move(*healed));
  }
  co_return effect;
}

}  // namespace tq::drived

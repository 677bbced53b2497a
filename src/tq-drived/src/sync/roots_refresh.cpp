// The client list refresh at the end of a pass: every listed client's root is brought up to
// date (new and renamed roots reach Finder through the delta ring), a client that is new, still
// empty or owed a heal gets its whole tree, and the clients no longer listed are pruned. Nothing
// of it fails the pass.

#include <algorithm>
#include <limits>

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

// A debt that cannot be forgiven now is forgiven by the next refresh.
void forgive(syncstate::Store& store, const std::string& client) {
  static_cast<void>(store.settle_heal(client, std::numeric_limits<std::int64_t>::max()));
}

// A client the list does not name is not the staff member's: what it was owed is not read, and
// the prune takes the client away.
void forgive_unlisted(syncstate::Store& store, const api::RootsPage& page, const std::set<std::string>& owed) {
  for (const auto& client : owed) {
    const auto names = [&](const api::DriveRoot& root) { return root.account_id == client; };
    if (!std::ranges::any_of(page.roots, names)) forgive(store, client);
  }
}

// The Drive leaves out a client whose id an item holds, so it has no tree to read again; once
// forgiven, the debt no longer makes every pass read the list.
void forgive_left_out(syncstate::Store& store, const std::string& client, const std::set<std::string>& owed) {
  if (!owed.contains(client)) return;
  forgive(store, client);
  sync_log().info("dropped the heal owed to a client the Drive leaves out", {{"account", client}});
}

}  // namespace

syncstate::ChangeEffect DriveSync::update_listed_roots(syncstate::Store& store, const api::RootsPage& page,
                                                       const ClientLevelSeqs& client_seqs, std::int64_t anchor,
                                                       std::vector<std::string>& backfills) {
  syncstate::ChangeEffect effect;
  // Debts that cannot be read now stay for the next refresh.
  auto owed_heals = store.owed_heals();
  const auto owed = owed_heals ? std::move(*owed_heals) : std::set<std::string>{};
  for (const auto& root : page.roots) {
    auto node = store.node_id_by_remote(root.account_id);
    const bool existed = node && *node;
    auto upserted = store.upsert_account_root(root.account_id, root.name);
    if (!upserted && upserted.error().is_not_a_client()) {
      log_client_id_taken(root.account_id);
      forgive_left_out(store, root.account_id, owed);
      continue;
    }
    if (upserted && *upserted) {
      const auto seq = client_seqs.contains(root.account_id) ? client_seqs.at(root.account_id) : anchor + 1;
      syncstate::ChangeEffect renamed{.changed = {root.account_id}, .deleted = {}};
      if (auto recorded = store.record_deltas(seq, renamed); !recorded) {
        sync_log().warn("could not record a client rename in the delta ring", {{"error", recorded.error().to_string()}});
      }
      effect.changed.push_back(root.account_id);
    }
    if (needs_tree(store, root.account_id, existed, healed_clients_) || owed.contains(root.account_id)) {
      backfills.push_back(root.account_id);
    }
  }
  forgive_unlisted(store, page, owed);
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
    auto store = parts_.store.lock_unless_wiped_since(pass_wipes_);
    if (!store) co_return effect;
    effect = update_listed_roots(**store, *page, client_seqs, anchor, backfills);
    ClientListing listing{.listed = {}, .as_of = page->as_of};
    for (const auto& root : page->roots) listing.listed.insert(root.account_id);
    effect.append(prune_missing_roots(**store, listing, anchor, base::unix_seconds(parts_.clock->wall_now()),
                                      healed_clients_));
  }
  for (const auto& client : backfills) {
    // Filed just above the pass's anchor, where an enumerator already at that anchor sees it.
    auto healed =
        co_await heal_account(gateway_, parts_.store, parts_.confirmed_edits, pass_wipes_, client, anchor + 1);
    if (!healed) {
      sync_log().info("could not fetch a listed client's tree \u2014 retrying on the next refresh",
                      {{"account", client}, {"error", failure_text(healed.error())}});
      continue;
    }
    healed_clients_.insert(client);
    effect.append(std::move(healed->effect));
  }
  co_return effect;
}

}  // namespace tq::drived

// Seeding: an empty projection, or one whose seed was cut short, is filled with every listed
// client's current tree before the feed can be followed. The anchor then goes to the oldest
// position any snapshot was taken at, so the feed replays what changed meanwhile.

#include <algorithm>
#include <set>
#include <utility>

#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "sync/client_prune.hpp"
#include "sync/client_snapshot.hpp"
#include "sync/snapshot_tasks.hpp"
#include "sync/sync_log.hpp"
#include "tq/drived/drive_sync.hpp"

namespace tq::drived {

namespace {

// The cap counts finished snapshots not yet taken as well as running fetches, so it also bounds
// how many whole trees wait in memory.
constexpr std::size_t kSnapshotsInFlight = 10;

using RootPairs = std::vector<std::pair<std::string, std::string>>;

RootPairs root_pairs(const api::RootsPage& page) {
  RootPairs pairs;
  pairs.reserve(page.roots.size());
  for (const auto& root : page.roots) pairs.emplace_back(root.account_id, root.name);
  return pairs;
}

ClientListing listing_of(const api::RootsPage& page) {
  ClientListing listing{.listed = {}, .as_of = page.as_of};
  for (const auto& root : page.roots) listing.listed.insert(root.account_id);
  return listing;
}

// A capped snapshot becomes a network error carrying its message. An ApiError passes through with
// its kind intact, which fetch_snapshots needs to recognise a revoked device.
api::ApiError snapshot_error(SnapshotFailure failure) {
  if (auto* capped = std::get_if<SnapshotCapped>(&failure)) return api::ApiError::network(std::move(capped->message));
  return std::get<api::ApiError>(std::move(failure));
}

}  // namespace

// The listing the seed registered, and the listed clients an earlier attempt has not finished.
struct DriveSync::SeedPlan {
  api::RootsPage page;
  std::vector<std::string> pending;
};

// Registers the listing, then works out what is left to fetch: the listed clients minus those
// begin_populate left out and those already seeded. With A, B and C listed, B left out and A
// seeded earlier, pending is just C.
Task<std::expected<DriveSync::SeedPlan, api::ApiError>> DriveSync::plan_seed() {
  const auto list = [](const ServiceClients& clients) { return clients.desktop.roots(false); };
  auto page = co_await gateway_.call(list);
  if (!page) co_return std::unexpected(std::move(page.error()));
  // Locked only after the listing has arrived, so the lock is not held across the wait. A wipe
  // since the pass began ends the seed here, before an outdated listing is registered.
  auto store = parts_.store.lock_unless_wiped_since(pass_wipes_);
  if (!store) co_return std::unexpected(std::move(store.error()));
  auto begun = (*store)->begin_populate(root_pairs(*page));
  if (!begun) co_return std::unexpected(state_err(begun.error()));
  auto seeded = (*store)->populated_accounts();
  if (!seeded) co_return std::unexpected(state_err(seeded.error()));
  for (const auto& client : *begun) log_client_id_taken(client);
  SeedPlan plan{.page = std::move(*page), .pending = {}};
  for (const auto& root : plan.page.roots) {
    const bool left_out = std::ranges::find(*begun, root.account_id) != begun->end();
    if (!left_out && !seeded->contains(root.account_id)) plan.pending.push_back(root.account_id);
  }
  co_return plan;
}

Task<std::expected<void, api::ApiError>> DriveSync::initial_populate() {
  // Read before the seed moves the anchor, because the prune at the end needs the earlier
  // position. No stored anchor counts as 0.
  const auto pre_seed_anchor = current_anchor().value_or(0);
  auto plan = co_await plan_seed();
  if (!plan) co_return std::unexpected(std::move(plan.error()));
  // Starts the interval that roots_due measures, counted from the listing rather than from the end
  // of the fetches.
  roots_read_at_ = parts_.clock->now();
  // A failure returns before finish_populate, so the seed stays unfinished. Snapshots already
  // applied are kept, and the next plan_seed leaves their clients out. With nothing pending this
  // succeeds at once and the seed is simply finished.
  auto fetched = co_await fetch_snapshots(plan->pending);
  if (!fetched) co_return fetched;
  auto store = parts_.store.lock_unless_wiped_since(pass_wipes_);
  if (!store) co_return std::unexpected(std::move(store.error()));
  if (auto finished = (*store)->finish_populate(); !finished) co_return std::unexpected(state_err(finished.error()));
  prune_missing_roots(**store, listing_of(plan->page), pre_seed_anchor, base::unix_seconds(parts_.clock->wall_now()),
                      healed_clients_);
  co_return std::expected<void, api::ApiError>{};
}

// Up to ten fetches in flight; each snapshot goes into the store as soon as it arrives. Only
// the first failure is answered, once the fetches in flight have ended.
Task<std::expected<void, api::ApiError>> DriveSync::fetch_snapshots(const std::vector<std::string>& pending) {
  SnapshotTasks tasks(gateway_);
  std::size_t next = 0;
  std::optional<api::ApiError> first_error;
  // Once an error is recorded nothing new starts, but the loop below still drains what is
  // outstanding.
  const auto start_more = [&] {
    while (!first_error && next < pending.size() && tasks.outstanding() < kSnapshotsInFlight) {
      tasks.start(pending[next++]);
    }
  };
  start_more();
  while (tasks.outstanding() > 0) {
    auto finished = co_await tasks.next();
    if (!finished.outcome) {
      auto error = snapshot_error(std::move(finished.outcome.error()));
      if (error.kind() == api::ApiError::Kind::DeviceRevoked) {
        tasks.stop_all();
        // The fetches ran without the guard, so the revocation is handed to it here, once, after
        // the other tasks were told to stop.
        co_return gateway_.guard_revoked(std::expected<void, api::ApiError>(std::unexpected(std::move(error))));
      }
      if (!first_error) first_error = std::move(error);
    } else {
      // The lock lives only in this branch and is released before the next wait. Snapshots
      // arriving after another client's failure are still stored, which leaves less for the retry.
      auto store = parts_.store.lock_unless_wiped_since(pass_wipes_);
      if (!store) co_return std::unexpected(std::move(store.error()));
      std::vector<syncstate::LeftOutChange> left_out;
      auto applied = (*store)->populate_account(finished.client, finished.outcome->changes, finished.outcome->anchor,
                                                &left_out);
      if (applied) log_left_out(finished.client, left_out);
      if (!applied && !first_error) {
        first_error = api::ApiError::network("snapshot apply failed for account " + finished.client + ": " +
                                             applied.error().to_string());
      }
    }
    // Each result taken frees a place: with 12 pending, ten start at first and the eleventh starts
    // after the first result is handled.
    start_more();
  }
  if (first_error) co_return std::unexpected(std::move(*first_error));
  co_return std::expected<void, api::ApiError>{};
}

}  // namespace tq::drived

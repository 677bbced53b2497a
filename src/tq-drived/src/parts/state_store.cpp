/*
 * Guards the state database with one lock and lets work that spans a wait notice that the store
 * was emptied meanwhile. A task reads wipes(), waits on the service, then writes through
 * lock_unless_wiped_since. Both emptying methods raise that count while they still hold the lock
 * they took, so the comparison and the write that follows it see one consistent store.
 */
#include "parts/state_store.hpp"

#include <string>

#include "logging/core_log.hpp"
#include "tq/reconcile/name.hpp"

namespace tq::drived {

std::expected<StateStore::Guard, api::ApiError> StateStore::lock() {
  auto guard = store_.lock();
  if (!guard) return std::unexpected(api::ApiError::Network{guard.error().message()});
  return std::move(*guard);
}

std::optional<api::ApiError> StateStore::wiped_since(std::uint64_t wipes) const {
  if (wipes_.load() == wipes) return std::nullopt;
  return last_wipe_revoked_.load() ? api::ApiError::device_revoked() : api::ApiError::unauthenticated();
}

std::expected<StateStore::Guard, api::ApiError> StateStore::lock_unless_wiped_since(std::uint64_t wipes) {
  auto guard = lock();
  if (!guard) return guard;
  // Compared only once the lock is held, so no wipe can slip in between the check and the caller's
  // write. A task that read 4 and finds 5 gets the error and the guard is released.
  if (auto wiped = wiped_since(wipes)) return std::unexpected(std::move(*wiped));
  return guard;
}

void StateStore::wipe_after_revocation() {
  auto guard = lock();
  if (guard) static_cast<void>((*guard)->wipe());
  count_wipe(true);
}

bool StateStore::purge_unless_unsent() {
  auto guard = lock();
  bool emptied = false;
  if (guard) {
    // A store that cannot say counts as holding unsent work.
    auto clean = (*guard)->is_clean();
    emptied = clean && *clean;
    if (emptied) static_cast<void>((*guard)->wipe());
  }
  count_wipe(false);
  return emptied;
}

void StateStore::count_wipe(bool revoked) {
  // The reason goes in before the count: a reader that sees the new count then sees the reason of
  // that wipe or of a later one, not of an earlier one.
  last_wipe_revoked_.store(revoked);
  wipes_.fetch_add(1);
}

api::ApiError state_err(const syncstate::StateError& error) { return api::ApiError::Io{error.to_string()}; }

std::expected<syncstate::Store, syncstate::StateError> open_state_store(const std::filesystem::path& path) {
  auto store = syncstate::Store::open(path, &reconcile::finder_key);
  if (store || !store.error().is_corrupt()) return store;
  core_log().error("state db corrupt \u2014 recreating for a full re-anchor");
  syncstate::remove_database_files(path);
  return syncstate::Store::open(path, &reconcile::finder_key);
}

void reseed_if_owed(syncstate::Store& store) {
  auto reset = store.reset_if_reseed_owed();
  // Logs only when a reset was owed and done; nothing owed and a failed reset both pass silently.
  if (reset && *reset) {
    core_log().info("state db upgraded to v" + std::to_string(syncstate::Store::kSchemaVersion) +
                    " \u2014 re-seeding the Drive once");
  }
}

}  // namespace tq::drived

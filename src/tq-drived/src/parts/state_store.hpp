#pragma once

// The core's state database: opened once when the core is built, then shared by the services
// under one lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>

#include "tq/api/api_error.hpp"
#include "tq/base/named_mutex.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::drived {

class StateStore {
 public:
  using Guard = base::NamedMutex<syncstate::Store>::Guard;

  explicit StateStore(syncstate::Store store) : store_("state store lock", std::move(store)) {}

  // The store, held until the guard goes; never hold it across a co_await. A lock left broken
  // by a holder that failed while holding it answers ApiError::Network "state store lock
  // poisoned".
  std::expected<Guard, api::ApiError> lock();

  // How many times a revocation, a sign-out or the offline wipe has ended what the store held
  // for a session. Any thread may read it.
  std::uint64_t wipes() const { return wipes_.load(); }
  // Why the store was emptied after `wipes` was read: DeviceRevoked when the last to empty it was
  // a revocation, Unauthenticated when it was a sign-out or the offline wipe; none while no wipe
  // came since.
  std::optional<api::ApiError> wiped_since(std::uint64_t wipes) const;
  // The store as lock() gives it, unless it was emptied after `wipes` was read: then the error of
  // wiped_since. A task that learnt something of the service before it waited (a sync pass, an
  // answered edit, a fetch) writes it only through this, so that nothing of it lands in a store
  // emptied meanwhile, nor in the next session's.
  std::expected<Guard, api::ApiError> lock_unless_wiped_since(std::uint64_t wipes);
  // Empties the store after a revocation. A broken lock skips the emptying, not the count.
  void wipe_after_revocation();
  // Empties the store after a sign-out unless it holds unsent work, and answers whether it did.
  // The count is raised either way: what a task of the ended session learns stays out.
  bool purge_unless_unsent();

 private:
  void count_wipe(bool revoked);

  base::NamedMutex<syncstate::Store> store_;
  std::atomic<std::uint64_t> wipes_{0};           // raised under the store's lock
  std::atomic<bool> last_wipe_revoked_{false};    // set just before the count is raised
};

// A store failure as the core reports it: ApiError::Io with the store error's text.
api::ApiError state_err(const syncstate::StateError& error);

// Opens the store. A corrupt file is not repaired: it is logged, removed together with its
// "-wal" and "-shm" companions, and created anew, empty, to be seeded from the service. Any
// other failure, and a failure of that second open, is answered.
std::expected<syncstate::Store, syncstate::StateError> open_state_store(const std::filesystem::path& path);

// When a migration owed a full reseed, empties the projection so that the Drive seeds again.
// A reset that fails is ignored here and stays owed for the next start.
void reseed_if_owed(syncstate::Store& store);

}  // namespace tq::drived

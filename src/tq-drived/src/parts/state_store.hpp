#pragma once

// The core's state database: opened once when the core is built, then shared by the services
// under one lock.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>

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

  // How many times a revocation has emptied the store. Any thread may read it.
  std::uint64_t revocation_wipes() const { return revocation_wipes_.load(); }
  // The store as lock() gives it, unless a revocation emptied it after `wipes` was read: then
  // ApiError::DeviceRevoked. A task that learnt something of the service before it waited
  // (a sync pass) writes it only through this, so that nothing of it lands in an emptied store.
  std::expected<Guard, api::ApiError> lock_unless_wiped_since(std::uint64_t wipes);
  // Empties the store after a revocation. A broken lock skips the emptying, not the count.
  void wipe_after_revocation();

 private:
  base::NamedMutex<syncstate::Store> store_;
  std::atomic<std::uint64_t> revocation_wipes_{0};  // raised under the store's lock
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

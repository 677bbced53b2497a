#pragma once

// The core's state database: opened once when the core is built, then shared by the services
// under one lock.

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

 private:
  base::NamedMutex<syncstate::Store> store_;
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

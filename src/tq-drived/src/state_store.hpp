#pragma once

// Opening the core's state database at construction.

#include <expected>
#include <filesystem>

#include "tq/syncstate/store.hpp"

namespace tq::drived {

// Opens the store. A corrupt file is not repaired: it is logged, removed together with its
// "-wal" and "-shm" companions, and created anew, empty, to be seeded from the service. Any
// other failure, and a failure of that second open, is answered.
std::expected<syncstate::Store, syncstate::StateError> open_state_store(
    const std::filesystem::path& path);

// When a migration owed a full reseed, empties the projection so that the Drive seeds again.
// A reset that fails is ignored here and stays owed for the next start.
void reseed_if_owed(syncstate::Store& store);

}  // namespace tq::drived

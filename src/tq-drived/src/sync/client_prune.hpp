#pragma once

// Removing the clients the service no longer lists for this staff member. A small removal
// happens at once; a large one waits until a second reading, at least five minutes later,
// misses exactly the same clients, so that one bad answer cannot empty the Drive.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tq/syncstate/records.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::drived {

// The fingerprint of a set of client ids, the same in any order: the first eight bytes of the
// SHA-256 of the ids sorted by bytes, each followed by a zero byte, read big-endian.
std::int64_t prune_set_hash(std::vector<std::string> ids);

// One reading of the client list, as the prune weighs it.
struct ClientListing {
  std::set<std::string> listed;
  std::optional<std::int64_t> as_of;  // the feed position the list was taken at
};

// With the store lock held. Compares the listing with the client roots held locally and
// removes the missing ones (their ids enter the delta ring just above `anchor`, where an
// enumerator already at `anchor` sees them). Does nothing for a listing without "asOf" or
// older than `anchor`, or while a seed is due. Never fails: failures are logged. The removed
// clients leave `healed`.
syncstate::ChangeEffect prune_missing_roots(syncstate::Store& store, const ClientListing& listing,
                                            std::int64_t anchor, std::int64_t now_secs,
                                            std::set<std::string>& healed);

}  // namespace tq::drived

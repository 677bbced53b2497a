#pragma once

// One client's whole tree as the service lists it now, read page by page from its snapshot,
// and the heal that puts it into the projection in the middle of a pass.

#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/drive_records.hpp"
#include "tq/base/asio.hpp"
#include "tq/syncstate/records.hpp"
#include "tq/syncstate/server_change.hpp"
#include "tq/syncstate/state_error.hpp"

namespace tq::drived {

class ConfirmedEdits;
class GuardGateway;
class StateStore;

inline constexpr int kSnapshotPageCap = 500;

struct ClientSnapshot {
  std::vector<syncstate::ServerChange> changes;  // only the client's own items, in page order
  std::int64_t anchor = 0;                       // the smallest page anchor
  // The items of the entries that did not read; none once one of them named no item.
  std::optional<std::set<std::string>> unread_items = std::set<std::string>{};
};

// The snapshot ran past its page cap; `message` names the client and the cap.
struct SnapshotCapped {
  std::string message;
};

using SnapshotFailure = std::variant<api::ApiError, SnapshotCapped>;

enum class Guard { applied, skipped };

// Reads the client's snapshot, at most kSnapshotPageCap pages; each request passes the guard
// unless `guard` says otherwise (see the gateway for when).
Task<std::expected<ClientSnapshot, SnapshotFailure>> read_client_snapshot(GuardGateway& gateway, std::string client,
                                                                         Guard guard);

// Why a heal failed: a request or the page cap, the store lock, or the store transaction.
using HealFailure = std::variant<api::ApiError, SnapshotCapped, syncstate::StateError>;

// What a heal did, and the feed position its snapshot was taken at.
struct Healed {
  syncstate::ChangeEffect effect;
  std::int64_t anchor = 0;
};

// Fetches the client's tree (guarded) and, in one transaction, makes the client's rows what it
// lists, files its ids in the delta ring under `seq` and settles what the client was owed up to
// the snapshot's anchor (when it names none, what it was owed before the snapshot was asked
// for). A row is taken away only when it was there, unchanged, before the snapshot was asked
// for; a rename, move or deletion confirmed while it was read stands over what it lists
// (ConfirmedEdits::lay_over). Writes nothing once a revocation emptied the store
// after `wipes` (see StateStore::lock_unless_wiped_since).
Task<std::expected<Healed, HealFailure>> heal_account(GuardGateway& gateway, StateStore& store, ConfirmedEdits& edits,
                                                     std::uint64_t wipes, std::string client, std::int64_t seq);

// The WARN events of what a snapshot of `client` could not give: an entry that did not read,
// and the changes a batch left out.
void log_skipped_snapshot_entry(const std::string& client, const api::UnreadEntry& unread);
void log_left_out(const std::string& client, const std::vector<syncstate::LeftOutChange>& left_out);

// The display text of a heal or snapshot failure.
std::string failure_text(const HealFailure& failure);

}  // namespace tq::drived

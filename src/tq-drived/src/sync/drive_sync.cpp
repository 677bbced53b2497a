// The sync engine's answers from local state: the anchors, what changed since an enumerator's
// anchor, the seed's progress, and the small store reads and writes the pass shares.

#include "tq/drived/drive_sync.hpp"

#include <limits>

#include "parts/app_meta_keys.hpp"
#include "parts/core_parts.hpp"
#include "sync/sync_cancel.hpp"
#include "sync/sync_log.hpp"

namespace tq::drived {

namespace {

// Stands in the store's anchor floor while a seed runs; seeding_under_way tests for exactly this
// value.
constexpr std::int64_t kSeedingFloor = std::numeric_limits<std::int64_t>::max();

// Failures that changes_since hands to its caller unchanged, since an answer from local rows would
// hide them.
bool answers_itself(const api::ApiError& error) {
  return error.kind() == api::ApiError::Kind::DeviceRevoked || error.kind() == api::ApiError::Kind::AnchorExpired;
}

}  // namespace

DriveSync::DriveSync(CoreParts& parts, GuardGateway& gateway)
    : parts_(parts), gateway_(gateway), cancel_(std::make_unique<SyncCancel>()) {}

// Defined here, where SyncCancel is a complete type, as destroying the unique_ptr to it requires.
DriveSync::~DriveSync() = default;

// Runs a pass first, then answers from the delta ring, so even a failed pass can yield the changes
// already stored.
Task<std::expected<SyncOutcome, api::ApiError>> DriveSync::changes_since(std::int64_t anchor) {
  auto pass = co_await sync_down();
  std::int64_t answer_anchor = 0;
  if (pass) {
    answer_anchor = pass->anchor;
  } else {
    // While the seed is under way the local rows are incomplete, so the pass's error goes back
    // instead of a partial answer.
    if (answers_itself(pass.error()) || seeding_under_way()) co_return std::unexpected(std::move(pass.error()));
    sync_log().warn("changes_since: feed unavailable \u2014 answering from local state",
                    {{"error", pass.error().to_string()}});
    // Read before the deltas, so a change filed in between is repeated rather than lost: with
    // anchor 40 read here and 41 filed next, the answer carries 41 but still names 40.
    // current_anchor takes the store lock itself and lets it go before the lock below is taken.
    answer_anchor = current_anchor().value_or(0);
  }
  auto store = parts_.store.lock();
  if (!store) co_return std::unexpected(std::move(store.error()));
  auto answerable = (*store)->anchor_is_answerable(anchor);
  if (!answerable) co_return std::unexpected(state_err(answerable.error()));
  // The lock taken above is held through both this test and the read of the deltas.
  if (!*answerable) {
    sync_log().info("enumerator anchor predates the delta ring", {{"anchor", std::to_string(anchor)}});
    co_return std::unexpected(api::ApiError::anchor_expired());
  }
  auto deltas = (*store)->deltas_since(anchor);
  if (!deltas) co_return std::unexpected(state_err(deltas.error()));
  co_return SyncOutcome{answer_anchor, std::move(deltas->changed), std::move(deltas->deleted)};
}

std::int64_t DriveSync::current_sync_anchor() { return current_anchor().value_or(0); }

void DriveSync::cancel_sync() { cancel_->cancel(); }

std::expected<SeedProgress, api::ApiError> DriveSync::seed_progress() {
  auto store = parts_.store.lock();
  if (!store) return std::unexpected(std::move(store.error()));
  auto progress = (*store)->populate_progress();
  if (!progress) return std::unexpected(state_err(progress.error()));
  return SeedProgress{progress->pending, progress->done, progress->total};
}

// An anchor of 0, a missing one and a store that cannot be read all count as not seeded.
bool DriveSync::projection_seeded() { return current_anchor().value_or(0) > 0; }

// Empty only when the store cannot be locked or read; a store without an anchor gives 0.
std::optional<std::int64_t> DriveSync::current_anchor() {
  auto store = parts_.store.lock();
  if (!store) return std::nullopt;
  auto anchor = (*store)->anchor();
  if (!anchor) return std::nullopt;
  return anchor->value_or(0);
}

// Refused once the store was wiped after pass_wipes_, so a pass cannot put its position into an
// emptied store.
std::expected<void, api::ApiError> DriveSync::set_anchor(std::int64_t anchor) {
  auto store = parts_.store.lock_unless_wiped_since(pass_wipes_);
  if (!store) return std::unexpected(std::move(store.error()));
  if (auto set = (*store)->set_anchor(anchor); !set) return std::unexpected(state_err(set.error()));
  return {};
}

// The offline lease counts from the last good answer of the service.
void DriveSync::stamp_server_ok(std::uint64_t wipes) {
  auto store = parts_.store.lock_unless_wiped_since(wipes);
  if (!store) return;
  const auto now = base::unix_seconds(parts_.clock->wall_now());
  if (auto stamped = (*store)->set_app_meta(kLastServerOkAt, now); !stamped) {
    sync_log().warn("could not record the server contact for the offline lease",
                    {{"error", stamped.error().to_string()}});
  }
}

// A failed lock or read answers no.
bool DriveSync::needs_populate() {
  auto store = parts_.store.lock();
  if (!store) return false;
  auto needed = (*store)->needs_populate();
  return needed && *needed;
}

bool DriveSync::seeding_under_way() {
  auto store = parts_.store.lock();
  if (!store) return false;
  auto floor = (*store)->anchor_floor();
  return floor && *floor == kSeedingFloor;
}

// Best effort: after a wipe, or when the reset fails, the caller is told nothing.
void DriveSync::reset_for_reenumeration() {
  auto store = parts_.store.lock_unless_wiped_since(pass_wipes_);
  if (store) static_cast<void>((*store)->reset_for_reenumeration());
}

std::optional<api::ApiError> DriveSync::wiped_during_pass() const { return parts_.store.wiped_since(pass_wipes_); }

}  // namespace tq::drived

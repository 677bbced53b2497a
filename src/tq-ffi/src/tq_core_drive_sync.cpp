// The Drive's pulls of the change feed and the answers Finder's enumerators get.

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/drive_sync.hpp"
#include "synchronous_call.hpp"

namespace tq {

namespace {

// Exposes the core's drive sync in two ways. The pulls return futures and share one converter, so
// sync_down and changes_since report the same anchor, changed and deleted fields. The other calls
// return directly, without a future.
SyncOutcomeResult sync_outcome_result(drived::SyncOutcome outcome) {
  return SyncOutcomeResult{outcome.anchor, std::move(outcome.changed), std::move(outcome.deleted)};
}

}  // namespace

std::future<Result<SyncOutcomeResult>> TqCore::sync_down() {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->drive_sync().sync_down(), &sync_outcome_result));
}

std::future<Result<SyncOutcomeResult>> TqCore::changes_since(std::int64_t anchor) {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->drive_sync().changes_since(anchor), &sync_outcome_result));
}

std::int64_t TqCore::current_sync_anchor() const {
  // The return type is a bare number, so the caller has no way to tell a failure from an anchor
  // here.
  return detail::value_or_default([&] { return core_->drive_sync().current_sync_anchor(); });
}

void TqCore::cancel_sync() {
  detail::value_or_default([&] { core_->drive_sync().cancel_sync(); });
}

Result<DriveSeedProgress> TqCore::drive_seed_progress() const {
  // The return type must be spelled out, because the lambda returns an unexpected error in one
  // place and a DriveSeedProgress in another.
  return detail::result_or_fault([&]() -> Result<DriveSeedProgress> {
    auto progress = core_->drive_sync().seed_progress();
    if (!progress) return std::unexpected(ffi_error_from(std::move(progress.error())));
    // Matched by position: pending, then done, then total.
    return DriveSeedProgress{progress->pending, progress->done, progress->total};
  });
}

}  // namespace tq

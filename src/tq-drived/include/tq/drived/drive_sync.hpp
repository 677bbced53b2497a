#pragma once

// The Drive sync engine's pulls: a pass brings the projection up to date with the service's
// change feed (seeding it first when it has never been filled), under the core's sync mutex
// and the cross-process lease, and answers each Finder enumerator what changed since its own
// anchor from the delta ring.

#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/clock.hpp"
#include "tq/base/sync.hpp"

namespace tq::api {
struct RootsPage;
struct ChangesPage;
}

namespace tq::syncstate {
class Store;
struct ChangeEffect;
}

namespace tq::drived {

struct CoreParts;
class GuardGateway;
class SyncCancel;
struct PageProgress;
struct RunStalled;
struct RunDone;
struct RunBackfill;

// What a pass reached: its anchor and the ids it changed and deleted, in the order the store
// reported them (an id may repeat).
struct SyncOutcome {
  std::int64_t anchor = 0;
  std::vector<std::string> changed;
  std::vector<std::string> deleted;
};

// How far the seed has got, in clients.
struct SeedProgress {
  bool pending = false;
  std::uint64_t done = 0;
  std::uint64_t total = 0;

  friend bool operator==(const SeedProgress&, const SeedProgress&) = default;
};

class DriveSync {
 public:
  DriveSync(CoreParts& parts, GuardGateway& gateway);
  ~DriveSync();
  DriveSync(const DriveSync&) = delete;
  DriveSync& operator=(const DriveSync&) = delete;

  // One pass. Waits for a pass of this process without limit and for another process's lease
  // up to its patience.
  Task<std::expected<SyncOutcome, api::ApiError>> sync_down();
  // One pass, then what changed since `anchor` from the delta ring. A failed pass is answered
  // from local state, except a revoked device, an expired anchor, and any failure while a seed
  // is due.
  Task<std::expected<SyncOutcome, api::ApiError>> changes_since(std::int64_t anchor);
  // The stored anchor; 0 when there is none or it cannot be read.
  std::int64_t current_sync_anchor();
  // Stops a running pass at its next step and every later one at once, for good.
  void cancel_sync();
  std::expected<SeedProgress, api::ApiError> seed_progress();
  // Whether the projection has been seeded: its anchor is above 0.
  bool projection_seeded();

  // Records now as the last good answer of the service, which restarts the offline lease, in
  // the store as it stood when `wipes` (StateStore::wipes) was read before the question was
  // sent: an answer that lands after a revocation, a sign-out or the offline wipe stamps
  // nothing, neither the emptied store nor the next session's. A failure is only logged.
  void stamp_server_ok(std::uint64_t wipes);

  // Consecutive stalled passes; the third re-seeds.
  std::uint32_t stalled_passes() const { return stalled_passes_.load(); }

 private:
  struct PassState;
  struct PageEnd;
  struct PageAhead;
  struct SeedPlan;
  // Each client's latest client-level change in a pass.
  using ClientLevelSeqs = std::map<std::string, std::int64_t>;
  using Run = std::variant<RunDone, RunBackfill, RunStalled>;

  // The pass (sync_pass.cpp).
  Task<std::expected<SyncOutcome, api::ApiError>> sync_down_locked();
  Task<std::expected<void, api::ApiError>> page_feed(PassState& pass);
  Task<std::expected<api::ChangesPage, api::ApiError>> feed_page(std::int64_t anchor);
  Task<std::expected<PageEnd, api::ApiError>> apply_feed_page(PassState& pass, const api::ChangesPage& feed,
                                                              PageProgress& progress);
  Task<std::expected<PageEnd, api::ApiError>> apply_feed_page_reading_ahead(PassState& pass,
                                                                            const api::ChangesPage& feed,
                                                                            PageProgress& progress, PageAhead next,
                                                                            std::optional<PageAhead>& ahead);
  std::expected<Run, api::ApiError> apply_page_transaction(PassState& pass, const api::ChangesPage& feed,
                                                           PageProgress& progress);
  std::expected<void, api::ApiError> stalled(const RunStalled& stall, const PageProgress& progress);
  bool roots_due(const PassState& pass);

  // The seed (seeding.cpp).
  Task<std::expected<void, api::ApiError>> initial_populate();
  Task<std::expected<SeedPlan, api::ApiError>> plan_seed();
  Task<std::expected<void, api::ApiError>> fetch_snapshots(const std::vector<std::string>& pending);

  // The client list refresh (roots_refresh.cpp).
  Task<syncstate::ChangeEffect> reconcile_roots(std::int64_t anchor, ClientLevelSeqs client_seqs);
  syncstate::ChangeEffect update_listed_roots(syncstate::Store& store, const api::RootsPage& page,
                                              const ClientLevelSeqs& client_seqs, std::int64_t anchor,
                                              std::vector<std::string>& backfills);

  // Local state (drive_sync.cpp).
  // The stored feed anchor; 0 before the first seed, none when the store cannot be read.
  std::optional<std::int64_t> current_anchor();
  std::expected<void, api::ApiError> set_anchor(std::int64_t anchor);
  bool needs_populate();
  // A seed is due or running: every enumerator anchor counts as expired.
  bool seeding_under_way();
  void reset_for_reenumeration();
  // Why the pass ends, when a revocation, a sign-out or the offline wipe emptied the store since
  // it began. The pass writes only through StateStore::lock_unless_wiped_since(pass_wipes_),
  // which then refuses, so that the store after such a pass is what that wipe left.
  std::optional<api::ApiError> wiped_during_pass() const;

  CoreParts& parts_;
  GuardGateway& gateway_;
  std::unique_ptr<SyncCancel> cancel_;
  base::AsyncMutex sync_mutex_;  // held for a whole pass
  std::atomic<std::uint32_t> stalled_passes_{0};
  // The pass's own state between passes; touched only under the sync mutex.
  std::optional<base::Clock::Instant> roots_read_at_;  // the last good reading of the client list
  std::set<std::string> healed_clients_;               // clients whose tree this core fetched whole
  std::uint64_t pass_wipes_ = 0;                       // the store's wipe count when the pass began
};

}  // namespace tq::drived

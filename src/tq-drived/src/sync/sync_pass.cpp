// The sync pass: under the core's sync mutex and the cross-process lease, seed the projection
// when it needs it, then page the change feed from the stored anchor, one store transaction a
// page, healing a client from its snapshot where its tree is missing; the next page is asked
// for while one is applied. A change that cannot be applied holds the anchor; the third such
// pass in a row throws the projection away.

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>

#include <exception>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "sync/client_snapshot.hpp"
#include "sync/page_apply.hpp"
#include "sync/sync_cancel.hpp"
#include "sync/sync_lease.hpp"
#include "sync/sync_log.hpp"
#include "tq/base/runtime.hpp"
#include "tq/drived/drive_sync.hpp"

namespace tq::drived {

namespace {

constexpr int kFeedPageCap = 500;
constexpr auto kRootsRefreshEvery = std::chrono::seconds(1800);

bool is_expired_anchor(const api::ApiError& error) {
  return error.kind() == api::ApiError::Kind::AnchorExpired || error.http_status() == 410;
}

void append(std::vector<std::string>& to, std::vector<std::string> names) {
  if (to.empty()) {
    to = std::move(names);
    return;
  }
  to.insert(to.end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
}

// What a page, a heal or the roots' refresh changed joins the pass's outcome. A list is taken
// whole into an empty one, not copied: one page may name half a million items.
void add_effect(SyncOutcome& outcome, syncstate::ChangeEffect effect) {
  append(outcome.changed, std::move(effect.changed));
  append(outcome.deleted, std::move(effect.deleted));
}

}  // namespace

struct DriveSync::PassState {
  SyncOutcome outcome;
  HealedClients healed_in_pass;
  ClientLevelSeqs client_seqs;
  // Where the page transactions run, one after another on a thread of their own, so that each
  // finds the store's pages where the one before left them; held for the pass.
  base::BlockingLane transactions;
};

// Where one page stopped: done, or stalled at a change.
struct DriveSync::PageEnd {
  std::optional<RunStalled> stall;
};

// A feed page asked for ahead of its turn, from `start`, when `read_at` renames, moves and
// deletions had been confirmed.
struct DriveSync::PageAhead {
  std::int64_t start = 0;
  std::uint64_t read_at = 0;
  std::expected<FeedPage, api::ApiError> page{};
};

Task<std::expected<SyncOutcome, api::ApiError>> DriveSync::sync_down() {
  auto held = co_await sync_mutex_.lock();
  auto path = parts_.config.data_dir / kSyncLeaseFile;
  auto lease = co_await SyncFileLease::acquire(std::move(path), *cancel_, parts_.settings.sync_lease);
  if (!lease) co_return std::unexpected(std::move(lease.error()));
  if (cancel_->is_cancelled()) co_return std::unexpected(sync_cancelled_error());
  using namespace asio::experimental::awaitable_operators;
  // The stop is looked at first, and between every two steps of the pass; a store transaction
  // is never cut in half.
  auto first = co_await (cancel_->cancelled() || sync_down_locked());
  if (first.index() == 0) co_return std::unexpected(sync_cancelled_error());
  co_return std::move(std::get<1>(first));
}

Task<std::expected<SyncOutcome, api::ApiError>> DriveSync::sync_down_locked() {
  pass_wipes_ = parts_.store.wipes();
  if (needs_populate()) {
    auto seeded = co_await initial_populate();
    if (!seeded) co_return std::unexpected(std::move(seeded.error()));
  }
  PassState pass;
  auto paged = co_await page_feed(pass);
  if (!paged) co_return std::unexpected(std::move(paged.error()));
  stamp_server_ok(pass_wipes_);
  if (roots_due(pass)) {
    auto refreshed = co_await reconcile_roots(pass.outcome.anchor, pass.client_seqs);
    add_effect(pass.outcome, std::move(refreshed));
  }
  // What the pass reached is gone with the store.
  if (auto wiped = wiped_during_pass()) co_return std::unexpected(std::move(*wiped));
  co_return std::move(pass.outcome);
}

Task<std::expected<void, api::ApiError>> DriveSync::page_feed(PassState& pass) {
  std::optional<PageAhead> ahead;
  for (int pages = 1;; ++pages) {
    if (pages > kFeedPageCap) {
      sync_log().warn("sync_down hit the page cap \u2014 stopping this pass; the next one resumes",
                      {{"pages", std::to_string(kFeedPageCap)}});
      co_return std::expected<void, api::ApiError>{};
    }
    // A revocation, answered to the page read ahead or to any other call, ends the pass: the
    // anchor it left is no place to go on from.
    if (auto wiped = wiped_during_pass()) co_return std::unexpected(std::move(*wiped));
    const auto page_start = current_anchor().value_or(0);
    std::expected<FeedPage, api::ApiError> page;
    // Noted before the page is asked for: the feed may not hold the echo of an edit confirmed
    // after it yet.
    auto read_at = parts_.confirmed_edits.count();
    if (ahead && ahead->start == page_start) {
      page = std::move(ahead->page);
      read_at = ahead->read_at;
    } else {
      page = co_await feed_page(page_start);
    }
    ahead.reset();
    if (!page) {
      if (!is_expired_anchor(page.error())) co_return std::unexpected(std::move(page.error()));
      reset_for_reenumeration();
      co_return std::unexpected(api::ApiError::anchor_expired());
    }
    // The page as read: its entries become store changes one at a time as they are applied.
    const FeedPage feed = std::move(*page);
    if (entry_count(feed) == 0) {
      // Every echo of the edits confirmed before the page was asked for is applied by now.
      parts_.confirmed_edits.forget_through(read_at);
      pass.outcome.anchor = std::max(page_start, feed.latest_anchor);
      if (auto set = set_anchor(pass.outcome.anchor); !set) co_return set;
      stalled_passes_.store(0);
      co_return std::expected<void, api::ApiError>{};
    }
    PageProgress progress{.page_start = page_start, .index = 0, .last_applied = std::nullopt};
    // Where the next page starts once this one is in; the page after the cap is never read.
    const auto next_start = std::max(page_start, feed.latest_anchor);
    const bool next_due = next_start > page_start && pages < kFeedPageCap;
    std::expected<PageEnd, api::ApiError> applied;
    if (next_due) {
      PageAhead next{.start = next_start, .read_at = parts_.confirmed_edits.count()};
      applied = co_await apply_feed_page_reading_ahead(pass, feed, progress, std::move(next), ahead);
    } else {
      applied = co_await apply_feed_page(pass, feed, progress);
    }
    if (!applied) co_return std::unexpected(std::move(applied.error()));
    if (applied->stall) co_return stalled(*applied->stall, progress);
    stalled_passes_.store(0);
    pass.outcome.anchor = page_end_anchor(feed, progress);
    if (pass.outcome.anchor <= page_start) co_return std::expected<void, api::ApiError>{};
  }
}

Task<std::expected<FeedPage, api::ApiError>> DriveSync::feed_page(std::int64_t anchor) {
  const auto request = [anchor](const ServiceClients& clients) { return clients.desktop.changes(anchor); };
  co_return co_await gateway_.call(request);
}

// The page is applied while the page after it is asked for, so that the service's time, the
// reading of its reply and the store's overlap. The page read ahead is kept only when the apply
// went through: a failed apply cancels it, and the anchor it would have started from is never
// used.
Task<std::expected<DriveSync::PageEnd, api::ApiError>> DriveSync::apply_feed_page_reading_ahead(
    PassState& pass, const FeedPage& feed, PageProgress& progress, PageAhead next, std::optional<PageAhead>& ahead) {
  using Applied = std::expected<PageEnd, api::ApiError>;
  const auto cancel_ahead_when_failed = [](const std::exception_ptr& error, const auto& result) {
    if constexpr (std::is_same_v<std::decay_t<decltype(result)>, Applied>) {
      if (error || !result || result->stall) return asio::cancellation_type::terminal;
    }
    return asio::cancellation_type::none;
  };
  const auto executor = co_await asio::this_coro::executor;
  auto both = asio::experimental::make_parallel_group(
      asio::co_spawn(executor, feed_page(next.start), asio::deferred),
      asio::co_spawn(executor, apply_feed_page(pass, feed, progress), asio::deferred));
  auto [order, read_error, read, apply_error, applied] =
      co_await both.async_wait(cancel_ahead_when_failed, asio::use_awaitable);
  if (apply_error) std::rethrow_exception(apply_error);
  if (!applied || applied->stall) co_return std::move(applied);
  if (read_error) std::rethrow_exception(read_error);
  next.page = std::move(read);
  ahead = std::move(next);
  co_return std::move(applied);
}

// One page, in as many transactions as its backfills split it into. A transaction writes and
// syncs the store's file, so it runs on the pass's lane: the runtime thread meanwhile reads
// and decodes the page asked for ahead, and answers everyone else. It is never cancelled there,
// so the pass's state it works on outlives it.
Task<std::expected<DriveSync::PageEnd, api::ApiError>> DriveSync::apply_feed_page(PassState& pass,
                                                                                 const FeedPage& feed,
                                                                                 PageProgress& progress) {
  for (;;) {
    auto run = co_await pass.transactions.run([&] { return apply_page_transaction(pass, feed, progress); });
    if (!run) co_return std::unexpected(std::move(run.error()));
    if (std::holds_alternative<RunDone>(*run)) co_return PageEnd{};
    if (auto* stalled = std::get_if<RunStalled>(&*run)) co_return PageEnd{std::move(*stalled)};
    const auto backfill = std::get<RunBackfill>(std::move(*run));
    auto healed = co_await heal_account(gateway_, parts_.store, parts_.confirmed_edits, pass_wipes_, backfill.client,
                                        backfill.seq);
    if (!healed) {
      if (const auto* error = std::get_if<api::ApiError>(&healed.error())) co_return std::unexpected(*error);
      if (auto held = set_anchor(progress.held_anchor()); !held) co_return std::unexpected(std::move(held.error()));
      co_return PageEnd{RunStalled{backfill.seq, "account backfill: " + failure_text(healed.error())}};
    }
    sync_log().info("fetched the client's folders and documents from the snapshot",
                    {{"account", backfill.client},
                     {"seq", std::to_string(backfill.seq)},
                     {"items", std::to_string(healed->effect.changed.size())}});
    add_effect(pass.outcome, std::move(healed->effect));
    pass.healed_in_pass.insert_or_assign(backfill.client, healed->anchor);
  }
}

// One transaction of a page. A transaction that fails is rolled back whole: the page's place
// and the pass's lists go back to where they were, and the anchor holds before the change.
std::expected<Run, api::ApiError> DriveSync::apply_page_transaction(PassState& pass, const FeedPage& feed,
                                                                   PageProgress& progress) {
  const auto before = progress;
  ClientLevelBatch batch;
  syncstate::ChangeEffect effect;
  // Most changes name one item changed: room for the rest of the page at once, so that the
  // names of a page near the reply cap never sit in two buffers while the list grows.
  effect.changed.reserve(entry_count(feed) - progress.index);
  syncstate::StateResult<Run> run = RunDone{};
  {
    auto store = parts_.store.lock_unless_wiped_since(pass_wipes_);
    if (!store) return std::unexpected(std::move(store.error()));
    const PageState state{pass.healed_in_pass, effect, batch, parts_.confirmed_edits};
    run = (*store)->transaction([&](syncstate::Store& tx) { return apply_page(tx, feed, progress, state); });
  }
  for (auto& [client, seq] : batch) pass.client_seqs[client] = seq;
  if (run) {
    add_effect(pass.outcome, std::move(effect));
    return std::move(*run);
  }
  progress = before;
  if (auto held = set_anchor(progress.held_anchor()); !held) return std::unexpected(std::move(held.error()));
  const auto seq = progress.index < entry_count(feed) ? seq_at(feed, progress.index).value_or(progress.held_anchor())
                                                      : progress.page_start;
  return RunStalled{seq, "page transaction: " + run.error().to_string()};
}

std::expected<void, api::ApiError> DriveSync::stalled(const RunStalled& stall, const PageProgress& progress) {
  const auto held = progress.held_anchor();
  const auto stalls = stalled_passes_.fetch_add(1) + 1;
  sync_log().warn("sync_down stalled \u2014 holding the anchor rather than skipping the change",
                  {{"seq", std::to_string(stall.seq)},
                   {"held_anchor", std::to_string(held)},
                   {"stalls", std::to_string(stalls)},
                   {"error", stall.message}});
  if (stalls < 3) return std::unexpected(api::ApiError::sync_stalled(stall.seq, stall.message, held));
  sync_log().warn("sync_down stalled repeatedly \u2014 re-seeding the projection", {{"stalls", std::to_string(stalls)}});
  reset_for_reenumeration();
  stalled_passes_.store(0);
  return std::unexpected(api::ApiError::anchor_expired());
}

// A client owed a heal is read again by the refresh.
bool DriveSync::roots_due(const PassState& pass) {
  if (!pass.client_seqs.empty() || !roots_read_at_) return true;
  if (parts_.clock->now() - *roots_read_at_ >= kRootsRefreshEvery) return true;
  auto store = parts_.store.lock();
  if (!store) return false;
  auto owed = (*store)->owed_heals();
  if (owed && !owed->empty()) return true;
  auto unnamed = (*store)->has_unnamed_root();
  return unnamed && *unnamed;
}

}  // namespace tq::drived

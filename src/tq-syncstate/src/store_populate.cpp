/*
 * Seeds the store account by account and keeps enough progress in sync_meta and populate_done to
 * resume after an interruption. begin_populate writes the roots and marks the seed pending,
 * populate_account applies one account's snapshot and records it as done, and finish_populate
 * turns the lowest snapshot anchor into the feed's anchor and clears the marks. The reset methods
 * empty the tree so that needs_populate asks for a new seed. Each seeding step runs in its own
 * savepoint.
 */
#include <algorithm>
#include <utility>

#include "store_queries.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

namespace {
constexpr std::string_view kPending = "populate_pending";
// Holds the lowest anchor among the accounts applied so far, and exists only while a seed is under
// way.
constexpr std::string_view kResume = "populate_resume";
// The same key that trim_deltas and anchor_is_answerable use, so the spelling must stay equal in
// both places.
constexpr std::string_view kDeltaFloor = "delta_floor";
constexpr std::string_view kReseedOwed = "reseed_owed";

// ROLLBACK TO undoes the work but leaves the savepoint open, hence the RELEASE after it.
// Savepoints also nest, so these steps can run inside a caller's transaction.
constexpr sql::Savepoint kBeginSavepoint{"SAVEPOINT tq_populate_begin", "RELEASE tq_populate_begin",
                                         "ROLLBACK TO tq_populate_begin; RELEASE tq_populate_begin"};
constexpr sql::Savepoint kAccountSavepoint{
    "SAVEPOINT tq_populate_account", "RELEASE tq_populate_account",
    "ROLLBACK TO tq_populate_account; RELEASE tq_populate_account"};
constexpr sql::Savepoint kFinishSavepoint{
    "SAVEPOINT tq_populate_finish", "RELEASE tq_populate_finish",
    "ROLLBACK TO tq_populate_finish; RELEASE tq_populate_finish"};
}  // namespace

// An empty tree needs a seed even without the pending mark. The mark covers the other case, a seed
// that has written rows but has not finished.
StateResult<bool> Store::needs_populate() {
  auto rows = queries::optional_int(db_.prepare("SELECT count(*) FROM nodes"));
  if (!rows) return std::unexpected(std::move(rows.error()));
  if (rows->value_or(0) == 0) return true;
  auto pending = meta(kPending);
  if (!pending) return std::unexpected(std::move(pending.error()));
  return pending->value_or(0) != 0;
}

StateResult<std::vector<std::string>> Store::begin_populate(
    const std::vector<std::pair<std::string, std::string>>& roots) {
  return sql::in_savepoint(db_, kBeginSavepoint, [&]() -> StateResult<std::vector<std::string>> {
    std::vector<std::string> not_clients;
    for (const auto& [id, name] : roots) {
      auto named = upsert_account_root(id, name);
      // Refused before anything was written: the other clients are seeded all the same.
      if (!named && named.error().is_not_a_client()) {
        not_clients.push_back(id);
        continue;
      }
      if (!named) return std::unexpected(std::move(named.error()));
    }
    auto pending = meta(kPending);
    if (!pending) return std::unexpected(std::move(pending.error()));
    // A resumed seed keeps its progress.
    if (pending->value_or(0) != 0) return not_clients;
    // Reached only by a new seed. From here until finish_populate, anchor_is_answerable is judged
    // against this floor and not against the rows in the log.
    if (auto marked = set_meta(kPending, 1); !marked) return std::unexpected(std::move(marked.error()));
    if (auto floor = set_meta(kDeltaFloor, kNoAnchorAnswerable); !floor)
      return std::unexpected(std::move(floor.error()));
    return not_clients;
  });
}

// Accounts already applied in the current seed; finish_populate and reset_for_reenumeration empty
// the table.
StateResult<std::set<std::string>> Store::populated_accounts() {
  auto ids = queries::texts(db_.prepare("SELECT account_id FROM populate_done"));
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::set<std::string>(std::make_move_iterator(ids->begin()),
                               std::make_move_iterator(ids->end()));
}

// The rows, the done mark and the lowered resume point share one savepoint, so an account is not
// marked done without its contents.
StateResult<ChangeEffect> Store::populate_account(std::string_view account_id,
                                                  const std::vector<ServerChange>& changes,
                                                  std::int64_t anchor,
                                                  std::vector<LeftOutChange>* left_out) {
  return sql::in_savepoint(db_, kAccountSavepoint, [&]() -> StateResult<ChangeEffect> {
    auto effect = apply_batch(changes, left_out);
    if (!effect) return effect;
    auto recorded = queries::run(bound(
        db_.prepare("INSERT INTO populate_done(account_id) VALUES (?1) "
                    "ON CONFLICT(account_id) DO NOTHING"),
        account_id));
    if (!recorded) return std::unexpected(std::move(recorded.error()));
    // The feed resumes from the oldest snapshot; changes a newer snapshot already held are
    // applied a second time, which the upsert tolerates.
    auto resume = meta(kResume);
    if (!resume) return std::unexpected(std::move(resume.error()));
    // The first account sets the value and later ones can only lower it: anchors 120, 95, 110
    // leave 120, 95, 95.
    if (auto lowered = set_meta(kResume, std::min(resume->value_or(anchor), anchor)); !lowered)
      return std::unexpected(std::move(lowered.error()));
    return effect;
  });
}

StateResult<std::int64_t> Store::finish_populate() {
  return sql::in_savepoint(db_, kFinishSavepoint, [&]() -> StateResult<std::int64_t> {
    auto stored = meta(kResume);
    if (!stored) return std::unexpected(std::move(stored.error()));
    // Falls back to 0 when no account was applied, so the feed then starts from 0.
    const std::int64_t resume = stored->value_or(0);
    if (auto written = set_anchor(resume); !written) return std::unexpected(std::move(written.error()));
    // The log cannot vouch for anything before the resume point, so the floor is set there: an
    // anchor equal to it is answerable, an older one is not.
    if (auto floor = set_meta(kDeltaFloor, resume); !floor) return std::unexpected(std::move(floor.error()));
    for (auto key : {kPending, kResume}) {
      if (auto cleared = clear_meta(key); !cleared) return std::unexpected(std::move(cleared.error()));
    }
    auto emptied = db_.execute_batch("DELETE FROM populate_done");
    if (!emptied) return std::unexpected(std::move(emptied.error()));
    return resume;
  });
}

StateResult<PopulateProgress> Store::populate_progress() {
  auto pending = needs_populate();
  if (!pending) return std::unexpected(std::move(pending.error()));
  auto roots = queries::optional_int(
      db_.prepare("SELECT count(*) FROM nodes WHERE kind = 'account_root'"));
  if (!roots) return std::unexpected(std::move(roots.error()));
  const auto total = static_cast<std::uint64_t>(std::max<std::int64_t>(roots->value_or(0), 0));
  // Without a pending seed the done accounts are no longer on record, so the total stands in for
  // them.
  if (!*pending) return PopulateProgress{.pending = false, .done = total, .total = total};
  auto done = queries::optional_int(db_.prepare("SELECT count(*) FROM populate_done"));
  if (!done) return std::unexpected(std::move(done.error()));
  const auto applied = static_cast<std::uint64_t>(std::max<std::int64_t>(done->value_or(0), 0));
  // Capped because populate_done may name an account that has no root: 5 done with 4 roots reports
  // 4 of 4.
  return PopulateProgress{.pending = true, .done = std::min(applied, total), .total = total};
}

// Runs several writes without a savepoint of its own, so a caller wanting all or nothing must wrap
// it, as reset_if_reseed_owed does.
StateResult<void> Store::reset_for_reenumeration() {
  auto emptied = db_.execute_batch(
      "DELETE FROM nodes; DELETE FROM sync_cursor; DELETE FROM sync_deltas; "
      "DELETE FROM populate_done;");
  if (!emptied) return std::unexpected(std::move(emptied.error()));
  if (auto forgiven = forget_owed_heals(); !forgiven) return forgiven;
  // A leftover pending mark would make begin_populate resume instead of starting anew, and an old
  // resume value would hold down the next seed's minimum.
  for (auto key : {kPending, kResume}) {
    if (auto cleared = clear_meta(key); !cleared) return cleared;
  }
  return set_meta(kDeltaFloor, kNoAnchorAnswerable);
}

// Reading the mark also clears it, so a second call returns false. The caller should act on true
// in the same transaction, or a failure afterwards loses the debt.
StateResult<bool> Store::take_reseed_owed() {
  auto owed = meta(kReseedOwed);
  if (!owed) return std::unexpected(std::move(owed.error()));
  if (owed->value_or(0) == 0) return false;
  if (auto cleared = clear_meta(kReseedOwed); !cleared) return std::unexpected(std::move(cleared.error()));
  return true;
}

StateResult<bool> Store::reset_if_reseed_owed() {
  // Clearing the mark and resetting commit together: if the reset fails, the mark is still there
  // for the next attempt.
  return transaction([](Store& store) -> StateResult<bool> {
    auto owed = store.take_reseed_owed();
    if (!owed || !*owed) return owed;
    if (auto reset = store.reset_for_reenumeration(); !reset)
      return std::unexpected(std::move(reset.error()));
    return true;
  });
}

}  // namespace tq::syncstate

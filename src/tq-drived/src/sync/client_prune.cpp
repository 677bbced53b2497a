/*
 * Compares a reading of the client list with the client roots in the store and removes those it
 * lacks. A removal within the limit goes through at once; a larger one leaves a hash and a time in
 * the store's app meta, and a later reading with the same hash confirms it. The removal runs as
 * one transaction of ordinary server changes, whose combined effect goes back to the caller. An
 * empty effect means that nothing was removed, whether by choice or after a failure.
 */
#include "sync/client_prune.hpp"

#include <algorithm>

#include "sync/sync_log.hpp"
#include "tq/base/sha256.hpp"

namespace tq::drived {

namespace {

using syncstate::ChangeEffect;
using syncstate::StateResult;
using syncstate::Store;

// The hash and first-seen time of the held-back set are kept in the store and not in memory, so
// the wait carries over a restart.
constexpr std::string_view kPendingHash = "pending_prune_hash";
constexpr std::string_view kPendingAt = "pending_prune_at";
constexpr std::int64_t kSecondReadingAfter = 300;

// Up to half the held clients, and never fewer than three, may go at once.
std::size_t removable_at_once(std::size_t held) { return std::max<std::size_t>(held / 2, 3); }

// A failed clear is ignored: a leftover mark counts only if exactly the same set goes missing
// again.
void clear_marks(Store& store) {
  static_cast<void>(store.clear_app_meta(kPendingHash));
  static_cast<void>(store.clear_app_meta(kPendingAt));
}

// Shaped like the service's own revocation of a whole account, so that the store removes the tree
// by its usual path. The root's item id is the account id itself.
syncstate::ServerChange revocation_of(const std::string& id, std::int64_t seq) {
  syncstate::ServerChange change;
  change.seq = seq;
  change.account_id = id;
  change.item_id = id;
  change.kind = syncstate::NodeKind::account;
  change.op = syncstate::ServerOp::subtree_revoked;
  return change;
}

StateResult<ChangeEffect> remove_clients(Store& store, const std::vector<std::string>& missing, std::int64_t seq) {
  // An error at one client ends the loop, and the transaction answers that error instead of a
  // partial effect.
  return store.transaction([&](Store& tx) -> StateResult<ChangeEffect> {
    ChangeEffect removed;
    for (const auto& id : missing) {
      // Counted for the warning only, and before the change is applied; a count that cannot be
      // read does not stop the removal.
      auto dirty = tx.dirty_documents_under(id);
      if (dirty && *dirty > 0) {
        sync_log().warn(
            "a client no longer listed for this staffer held unsent edits \u2014 discarding them with the client (the "
            "server would refuse them)",
            {{"dirty", std::to_string(*dirty)}});
      }
      auto effect = tx.apply_server_change(revocation_of(id, seq));
      if (!effect) return std::unexpected(effect.error());
      if (auto recorded = tx.record_deltas(seq, *effect); !recorded) return std::unexpected(recorded.error());
      removed.append(std::move(*effect));
    }
    return removed;
  });
}

// A large removal goes ahead only when an earlier reading, long enough ago, missed the same set.
bool confirmed_by_earlier_reading(Store& store, std::int64_t hash, std::int64_t now_secs) {
  auto stored_hash = store.app_meta(kPendingHash);
  auto stored_at = store.app_meta(kPendingAt);
  return stored_hash && *stored_hash == hash && stored_at && *stored_at &&
         now_secs - **stored_at >= kSecondReadingAfter;
}

void hold_back(Store& store, std::int64_t hash, std::int64_t now_secs, std::size_t missing, std::size_t held) {
  auto stored_hash = store.app_meta(kPendingHash);
  // The same set seen again keeps the time it was first seen.
  if (!(stored_hash && *stored_hash == hash)) {
    // A different set starts the wait afresh. If A and B were missing at second 1000 and A, B and
    // C are at 1200, the larger set can be confirmed from 1500 on.
    static_cast<void>(store.set_app_meta(kPendingHash, hash));
    static_cast<void>(store.set_app_meta(kPendingAt, now_secs));
  }
  sync_log().warn(
      "the server's client list drops many clients at once \u2014 waiting for a second read to agree before removing "
      "them",
      {{"clients", std::to_string(missing)}, {"held", std::to_string(held)}});
}

}  // namespace

std::int64_t prune_set_hash(std::vector<std::string> ids) {
  std::ranges::sort(ids);
  std::string bytes;
  for (const auto& id : ids) {
    bytes += id;
    // The zero byte keeps the ids apart: without it, "ab" and "c" would hash like "a" and "bc".
    bytes.push_back('\0');
  }
  const auto digest = base::sha256(bytes);
  std::uint64_t prefix = 0;
  for (std::size_t i = 0; i < 8; ++i) prefix = (prefix << 8) | digest[i];
  // The result may be negative, which does no harm, since it is only compared for equality.
  return static_cast<std::int64_t>(prefix);
}

ChangeEffect prune_missing_roots(Store& store, const ClientListing& listing, std::int64_t anchor,
                                 std::int64_t now_secs, std::set<std::string>& healed) {
  // A list taken before the anchor may lack a client that the feed has brought in since.
  if (!listing.as_of || *listing.as_of < anchor) return {};
  auto seeding = store.needs_populate();
  // If the flag cannot be read, nothing is removed either.
  if (!seeding || *seeding) return {};
  auto known = store.account_root_ids();
  if (!known) return {};
  std::vector<std::string> missing;
  for (const auto& id : *known) {
    if (!listing.listed.contains(id)) missing.push_back(id);
  }
  if (missing.empty()) {
    // A complete list calls off a pending removal, so the same clients missing later must wait
    // again.
    clear_marks(store);
    return {};
  }
  // Of 20 held clients, 10 may go at once and 11 must wait; of 5 held, half is 2, so the floor of
  // 3 applies.
  if (missing.size() > removable_at_once(known->size())) {
    const auto hash = prune_set_hash(missing);
    if (!confirmed_by_earlier_reading(store, hash, now_secs)) {
      hold_back(store, hash, now_secs, missing.size(), known->size());
      return {};
    }
  }
  auto removed = remove_clients(store, missing, anchor + 1);
  if (!removed) {
    sync_log().warn("could not remove clients the server no longer lists", {{"error", removed.error().to_string()}});
    return {};
  }
  // Cleared only after a removal that succeeded: a failed one keeps its marks, so the next reading
  // that misses the same set is still confirmed.
  clear_marks(store);
  // A client that is listed again later must not pass for one already healed.
  for (const auto& id : missing) healed.erase(id);
  sync_log().info("removed clients the server no longer lists for this staffer",
                  {{"clients", std::to_string(missing.size())}});
  return std::move(*removed);
}

}  // namespace tq::drived

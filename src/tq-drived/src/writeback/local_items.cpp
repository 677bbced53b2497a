// What every write-back shares: the items it checks, the breaker, and the record of a
// confirmed edit in the store.

#include <algorithm>
#include <chrono>
#include <iterator>

#include "parts/core_parts.hpp"
#include "sync/sync_log.hpp"
#include "tq/drived/finder_projection.hpp"
#include "tq/drived/write_back.hpp"
#include "writeback/edit_over_row.hpp"

namespace tq::drived {

namespace {

using api::ApiError;

constexpr std::string_view kTopOfDrive =
    "Nothing can be saved at the top of the Drive. Put it inside one of the clients' folders.";
constexpr std::string_view kBreakerTripped =
    "too many files changed at once \u2014 Velmora paused syncing to protect the client's documents. Syncing "
    "resumes automatically after a minute of quiet.";

// Records the edit over its row as it stands in `tx`, filed under the feed's anchor; whether
// the row was there. Finder has the edited item from the answer; the items whose shown names
// the edit changed (a numbered twin alone under its name again, or one named apart now) go to
// the delta ring just past the anchor, so that the next enumeration brings them, however long
// the feed stays put.
syncstate::StateResult<bool> record_over_row(syncstate::Store& tx, syncstate::ServerChange edit) {
  auto anchor = tx.anchor();
  if (!anchor) return std::unexpected(std::move(anchor.error()));
  edit.seq = anchor->value_or(0);
  const auto item_id = edit.item_id;
  auto row = tx.item(item_id);
  if (!row) return std::unexpected(std::move(row.error()));
  auto sha = tx.sha_hex(item_id);
  if (!sha) return std::unexpected(std::move(sha.error()));
  const bool was_there = row->has_value();
  auto change = edit_over_row(std::move(edit), *row, std::move(*sha));
  if (!change) return was_there;
  auto applied = tx.apply_change_atomic(*change);
  if (!applied) return std::unexpected(std::move(applied.error()));
  syncstate::ChangeEffect renamed_beside;
  std::ranges::copy_if(applied->changed, std::back_inserter(renamed_beside.changed),
                       [&](const std::string& id) { return id != item_id; });
  if (renamed_beside.changed.empty()) return was_there;
  if (auto recorded = tx.record_deltas(anchor->value_or(0) + 1, renamed_beside); !recorded) {
    return std::unexpected(std::move(recorded.error()));
  }
  return was_there;
}

}  // namespace

std::expected<std::optional<syncstate::ItemRow>, ApiError> WriteBack::find_item(const std::string& id) {
  auto store = parts_.store.lock();
  if (!store) return std::unexpected(std::move(store.error()));
  auto row = (*store)->item(id);
  if (!row) return std::unexpected(state_err(row.error()));
  return std::move(*row);
}

std::expected<syncstate::ItemRow, ApiError> WriteBack::require_item(const std::string& id) {
  auto row = find_item(id);
  if (!row) return std::unexpected(std::move(row.error()));
  if (!*row) return std::unexpected(unknown_item(id));
  return std::move(**row);
}

ApiError WriteBack::unknown_item(const std::string& id) {
  if (id.empty()) return ApiError::refused(std::string(kTopOfDrive));
  if (!projection_seeded()) {
    return ApiError::network("drive item " + id + " is not loaded yet \u2014 the Drive is still loading");
  }
  sync_log().warn("write-back refused: the Drive does not know this item", {{"item", id}});
  return ApiError::refused(
      "This item is no longer on the Drive \u2014 someone may have moved or deleted it. Nothing was changed on the "
      "server.");
}

// Seeded once the stored anchor is above 0; a store that cannot say counts as not seeded.
bool WriteBack::projection_seeded() {
  auto store = parts_.store.lock();
  if (!store) return false;
  auto anchor = (*store)->anchor();
  return anchor && anchor->value_or(0) > 0;
}

Task<std::expected<void, ApiError>> WriteBack::trip_breaker(bool is_move) {
  const bool refused = co_await parts_.transfer.record_mass_operation(is_move, now_ms());
  if (refused) co_return std::unexpected(ApiError::http(429, std::string(kBreakerTripped)));
  co_return std::expected<void, ApiError>{};
}

std::expected<void, std::string> WriteBack::apply_local(const Confirmed& edit) {
  auto store = parts_.store.lock_unless_wiped_since(edit.wipes);
  if (!store && parts_.store.wiped_since(edit.wipes)) return {};
  if (!store) return std::unexpected(std::string("state store lock poisoned"));
  syncstate::ServerChange change{.seq = 0,
                                 .account_id = edit.account_id,
                                 .item_id = edit.item_id,
                                 .kind = edit.kind,
                                 .op = edit.op,
                                 .snapshot = edit.snapshot};
  if (edit.sent != 0 && parts_.confirmed_edits.echoed(edit.sent, change)) return {};
  // The row is read and written in one hold of the lock and one transaction, so that a feed
  // page, applied on a thread of its own, lands wholly before or wholly after the edit.
  auto recorded = (*store)->transaction([&](syncstate::Store& tx) { return record_over_row(tx, change); });
  if (!recorded) return std::unexpected(recorded.error().to_string());
  // Still under the store's lock, so that no page applied after the row was written misses it.
  // A row the feed's echo removed already has no echo left to wait for.
  if (*recorded) parts_.confirmed_edits.record(change);
  return {};
}

reconcile::FileItem WriteBack::written_back(const Confirmed& edit) {
  if (auto applied = apply_local(edit); !applied) {
    sync_log().warn(
        "write-back local upsert failed \u2014 the server has it; the change feed's echo will bring it into the "
        "local tree",
        {{"item", edit.item_id}, {"error", applied.error()}});
  }
  if (auto stored = finder_.resolve_item(edit.item_id); stored && *stored) return std::move(**stored);
  const auto& snapshot = edit.snapshot;
  return reconcile::FileItem{
      .id = edit.item_id,
      .parent_id = snapshot.parent_id.value_or(""),
      .account_id = edit.account_id,
      .name = snapshot.name,
      .is_folder = edit.kind != syncstate::NodeKind::document,
      .size = snapshot.size.value_or(0),
      .content_version = syncstate::etag_for(snapshot),
      .metadata_version = "pending-" + std::to_string(now_ms()),
      .read_only = snapshot.read_only,
      .modified_at = {},
      .service_name = snapshot.name,
  };
}

std::uint64_t WriteBack::now_ms() const {
  const auto since_epoch = parts_.clock->wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tq::drived

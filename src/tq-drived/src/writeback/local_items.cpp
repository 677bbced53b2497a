// What every write-back shares: the items it checks, the breaker, and the record of a
// confirmed edit in the store.

#include <chrono>

#include "parts/core_parts.hpp"
#include "sync/sync_log.hpp"
#include "tq/drived/finder_projection.hpp"
#include "tq/drived/write_back.hpp"

namespace tq::drived {

namespace {

using api::ApiError;

constexpr std::string_view kTopOfDrive =
    "Nothing can be saved at the top of the Drive. Put it inside one of the clients' folders.";
constexpr std::string_view kBreakerTripped =
    "too many files changed at once \u2014 Velmora paused syncing to protect the client's documents. Syncing "
    "resumes automatically after a minute of quiet.";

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

syncstate::ItemRow WriteBack::row_after(const syncstate::ItemRow& read_before) {
  auto row = find_item(read_before.remote_id);
  if (!row || !*row) return read_before;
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

std::optional<std::string> WriteBack::sha_of(const std::string& id) {
  auto store = parts_.store.lock();
  if (!store) return std::nullopt;
  auto sha = (*store)->sha_hex(id);
  if (!sha) return std::nullopt;
  return std::move(*sha);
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
  auto anchor = (*store)->anchor();
  if (!anchor) return std::unexpected(anchor.error().to_string());
  const syncstate::ServerChange change{.seq = anchor->value_or(0),
                                       .account_id = edit.account_id,
                                       .item_id = edit.item_id,
                                       .kind = edit.kind,
                                       .op = edit.op,
                                       .snapshot = edit.snapshot};
  // The write-back adds nothing to the delta ring: Finder already has the answer.
  if (auto applied = (*store)->apply_change_atomic(change); !applied) {
    return std::unexpected(applied.error().to_string());
  }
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
  };
}

std::uint64_t WriteBack::now_ms() const {
  const auto since_epoch = parts_.clock->wall_now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace tq::drived

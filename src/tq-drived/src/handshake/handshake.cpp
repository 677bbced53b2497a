// The heartbeat of the registered device and the health report it carries.

#include "tq/drived/handshake.hpp"

#include "parts/app_meta_keys.hpp"
#include "parts/core_parts.hpp"
#include "session/guard_gateway.hpp"
#include "tq/base/version.hpp"
#include "tq/drived/drive_sync.hpp"

namespace tq::drived {

namespace {

using api::ApiError;

// The switch covers each named posture; the return after it catches a value outside the
// enumerators, so a bad cast is reported as unknown rather than running off the end.
std::string_view posture_text(DiskPosture posture) {
  switch (posture) {
    case DiskPosture::on: return "on";
    case DiskPosture::off: return "off";
    case DiskPosture::unknown: return "unknown";
    case DiskPosture::attested: return "attested";
  }
  return "unknown";
}

// A service that does not know the health report yet refuses the whole body with 400.
bool refused_health(const std::expected<api::HeartbeatResponse, ApiError>& answer,
                    const api::HeartbeatRequest& request) {
  // The check on the request matters: a 400 to a heartbeat that carried no report has another
  // cause, and repeating the same body would not cure it.
  return !answer && answer.error().http_status() == 400 && request.sync_health;
}

}  // namespace

// The wipe count is read before the first suspension, because a wipe may run while the heartbeat
// is under way. The stamp and the lease length are both written against this count.
Task<std::expected<bool, ApiError>> Handshake::handshake() {
  // What the answer says belongs to the store it was asked for.
  const auto wipes = parts_.store.wipes();
  // Without a device id nothing is sent or stamped, and the false returned is the same answer as
  // "no upgrade required".
  auto device_id = parts_.transport.device_id();
  if (!device_id) co_return false;
  api::HeartbeatRequest request{
      .app_version = std::string(base::kCoreVersion), .last_sync_anchor = current_anchor(), .sync_health = sync_health()};
  // Captures the request by reference, so the second call below sends the body with the report
  // already removed.
  const auto send = [&](const ServiceClients& clients) { return clients.desktop.heartbeat(*device_id, request); };
  auto answer = co_await gateway_.call(send);
  // Retried once at most, with the anchor and version unchanged. Whatever the second answer is,
  // success or error, it replaces the first.
  if (refused_health(answer, request)) {
    request.sync_health.reset();
    answer = co_await gateway_.call(send);
  }
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  // Reached only after a successful answer; this contact stamp is what the offline lease is
  // counted from.
  drive_sync_.stamp_server_ok(wipes);
  if (answer->offline_lease_hours) store_lease_hours(*answer->offline_lease_hours, wipes);
  co_return answer->upgrade_required;
}

// Gives up on the whole report when the store is closed or its health cannot be read; an unset
// posture merely leaves its own field empty. The two locks are taken in separate blocks, so
// neither is held while the other is waited for.
std::optional<api::SyncHealth> Handshake::sync_health() {
  syncstate::StoreHealth health;
  {
    auto store = parts_.store.lock();
    if (!store) return std::nullopt;
    auto read = (*store)->health();
    if (!read) return std::nullopt;
    health = *read;
  }
  std::optional<std::string> disk_encryption;
  {
    std::scoped_lock lock(posture_mutex_);
    if (posture_) disk_encryption = std::string(posture_text(*posture_));
  }
  return api::SyncHealth{.stalled_passes = drive_sync_.stalled_passes(),
                         .uploads_in_flight = health.uploads,
                         .unsynced_changes = health.unsynced,
                         .listing_pending = health.listing_pending,
                         .items = health.items,
                         .disk_encryption = std::move(disk_encryption)};
}

void Handshake::set_disk_posture(DiskPosture posture) {
  std::scoped_lock lock(posture_mutex_);
  posture_ = posture;
}

// Left out of the heartbeat when the store cannot say.
std::optional<std::int64_t> Handshake::current_anchor() {
  auto store = parts_.store.lock();
  if (!store) return std::nullopt;
  auto anchor = (*store)->anchor();
  if (!anchor) return std::nullopt;
  // A readable store that has no anchor yet reports 0, unlike an unreadable one, which reports
  // nothing.
  return anchor->value_or(0);
}

void Handshake::store_lease_hours(std::int64_t hours, std::uint64_t wipes) {
  // Clamped before storing, and again by OfflineLease::lease_secs when read back.
  auto store = parts_.store.lock_unless_wiped_since(wipes);
  // Bookkeeping: a failure keeps the length stored before.
  if (store) static_cast<void>((*store)->set_app_meta(kOfflineLeaseHours, clamp_lease_hours(hours)));
}

}  // namespace tq::drived

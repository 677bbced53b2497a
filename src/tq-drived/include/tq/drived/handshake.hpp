#pragma once

// The handshake: one heartbeat for the registered device with the core's version, the feed
// anchor and the Drive's health. A good answer restarts the offline lease, may set its length,
// and says whether the service requires an upgrade. Also keeps the disk-encryption posture the
// host reports, only to send it along.

#include <expected>
#include <mutex>
#include <optional>

#include "tq/api/api_error.hpp"
#include "tq/api/desktop_records.hpp"
#include "tq/base/asio.hpp"

namespace tq::drived {

struct CoreParts;
class GuardGateway;
class DriveSync;

enum class DiskPosture { on, off, unknown, attested };

class Handshake {
 public:
  Handshake(CoreParts& parts, GuardGateway& gateway, DriveSync& drive_sync)
      : parts_(parts), gateway_(gateway), drive_sync_(drive_sync) {}

  // Whether the service requires an upgrade; false without a request while no device is
  // registered. A 400 to a heartbeat with health is sent once more without it.
  Task<std::expected<bool, api::ApiError>> handshake();
  // None when the store cannot be read.
  std::optional<api::SyncHealth> sync_health();
  void set_disk_posture(DiskPosture posture);

 private:
  std::optional<std::int64_t> current_anchor();
  // Into the store as it stood when `wipes` was read, as DriveSync::stamp_server_ok.
  void store_lease_hours(std::int64_t hours, std::uint64_t wipes);

  CoreParts& parts_;
  GuardGateway& gateway_;
  DriveSync& drive_sync_;
  std::mutex posture_mutex_;
  std::optional<DiskPosture> posture_;  // guarded by posture_mutex_; none until the host reports one
};

}  // namespace tq::drived

#pragma once

// The wire records of the service's "/desktop/" endpoints for this Mac as a device.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace tq::api {

// What the firm lets this Mac do; each flag is false when the service leaves it out.
struct Capabilities {
  bool drive = false;
  bool printer = false;
  bool assistant = false;
  bool timer = false;
  bool notifications = false;
  bool drive_write = false;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// The body of the registration; its keys go out in this order.
struct EnrollRequest {
  std::string platform;
  std::string device_name;
  std::string app_version;
  std::string os_version;

  nlohmann::ordered_json to_json() const;
};

struct EnrollResponse {
  std::string id;
  Capabilities capabilities;
};

// The Drive's health as the heartbeat reports it; its keys go out in this order.
struct SyncHealth {
  std::uint32_t stalled_passes = 0;
  std::uint32_t uploads_in_flight = 0;
  std::uint32_t unsynced_changes = 0;
  bool listing_pending = false;
  std::uint32_t items = 0;
  // "on", "off", "unknown" or "attested"; left out while the host has reported none.
  std::optional<std::string> disk_encryption;
};

// The heartbeat's body; its keys go out in this order, an absent value left out.
struct HeartbeatRequest {
  std::optional<std::string> app_version;
  std::optional<std::int64_t> last_sync_anchor;
  std::optional<SyncHealth> sync_health;

  nlohmann::ordered_json to_json() const;
};

struct HeartbeatResponse {
  Capabilities capabilities;
  bool upgrade_required = false;
  std::optional<std::int64_t> offline_lease_hours;  // null reads as absent
};

// An empty "printerConventionPath" means the firm keeps no folder for printed documents. A
// null "minVersion" or "printerConventionPath" fails the reply.
struct Policy {
  Capabilities capabilities;
  std::string min_version;
  std::string printer_convention_path;
};

// A one-time link into the staff hub. `url` carries a short-lived code that acts as a
// credential: it is handed to the caller only, never logged or stored.
struct HubHandoff {
  std::string url;
  std::int64_t expires_in_seconds = 0;
};

}  // namespace tq::api

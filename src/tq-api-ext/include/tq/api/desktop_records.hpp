#pragma once

// The wire records of the service's "/desktop/" endpoints for this Mac as a device.

#include <cstdint>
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

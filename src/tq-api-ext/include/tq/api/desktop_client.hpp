#pragma once

// The client of the service's "/desktop/" endpoints for this Mac as a device. It holds nothing
// but the core's Transport; callers build one for each call. Every request uses the standard
// client, with the bearer token and, once known, the device header.

#include <expected>
#include <string>

#include "tq/api/api_error.hpp"
#include "tq/api/desktop_records.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

class DesktopClient {
 public:
  explicit DesktopClient(Transport transport) : transport_(std::move(transport)) {}

  // POST "/desktop/devices", sent once: a registration that timed out is not repeated here.
  // The one authorised request allowed before a device id is known.
  Task<std::expected<EnrollResponse, ApiError>> enroll(EnrollRequest request) const;
  // GET "/desktop/policy", up to five attempts.
  Task<std::expected<Policy, ApiError>> policy() const;
  // POST "/desktop/hub-handoff" with the hub-relative path the link should open (such as
  // "/assistant"), up to five attempts.
  Task<std::expected<HubHandoff, ApiError>> hub_handoff(std::string next_path) const;

 private:
  Transport transport_;
};

}  // namespace tq::api

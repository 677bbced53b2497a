#pragma once

// The client of the service's "/desktop/" endpoints for this Mac as a device, and of the
// read-only "/drive/" endpoints the Drive is mirrored from. It holds nothing but the core's
// Transport; callers build one for each call. Every request uses the standard client, with the
// bearer token and, once known, the device header.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tq/api/api_error.hpp"
#include "tq/api/desktop_records.hpp"
#include "tq/api/drive_records.hpp"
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
  // POST "/desktop/devices/{device_id}/heartbeat", up to five attempts.
  Task<std::expected<HeartbeatResponse, ApiError>> heartbeat(std::string device_id, HeartbeatRequest request) const;

  // The Drive's reads, each a GET with up to five attempts. A 2xx body that does not read as
  // the record is ApiError::Network; any other final status is ApiError::Http. None of them
  // passes through the core's guard: the callers decide that.
  //
  // GET "/drive/changes?anchor=N": the feed's next changes after `anchor`.
  Task<std::expected<ChangesPage, ApiError>> changes(std::int64_t anchor) const;
  // GET "/drive/snapshot?accountId=ID", with "&cursor=C" for every page after the first; both
  // values are percent-encoded.
  Task<std::expected<SnapshotPage, ApiError>> snapshot(std::string account_id, std::optional<std::string> cursor) const;
  // GET "/drive/roots?includeArchived=true|false": the clients the staff member may see.
  Task<std::expected<RootsPage, ApiError>> roots(bool include_archived) const;

 private:
  Transport transport_;
};

}  // namespace tq::api

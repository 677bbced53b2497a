#include "tq/api/desktop_client.hpp"

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/desktop_records_json.hpp"
#include "tq/api/drive_records_json.hpp"

namespace tq::api {

namespace http = base::http;

nlohmann::ordered_json EnrollRequest::to_json() const {
  nlohmann::ordered_json body;
  body["platform"] = platform;
  body["deviceName"] = device_name;
  body["appVersion"] = app_version;
  body["osVersion"] = os_version;
  return body;
}

Task<std::expected<EnrollResponse, ApiError>> DesktopClient::enroll(EnrollRequest request) const {
  return transport_.send_json_once<EnrollResponse>(
      [transport = transport_, body = request.to_json()] { return transport.request(http::Method::post, "/desktop/devices").json(body); });
}

Task<std::expected<Policy, ApiError>> DesktopClient::policy() const {
  return transport_.send_json<Policy>(
      [transport = transport_] { return transport.request(http::Method::get, "/desktop/policy"); });
}

Task<std::expected<HubHandoff, ApiError>> DesktopClient::hub_handoff(std::string next_path) const {
  nlohmann::ordered_json body;
  body["nextPath"] = std::move(next_path);
  return transport_.send_json<HubHandoff>([transport = transport_, body = std::move(body)] {
    return transport.request(http::Method::post, "/desktop/hub-handoff").json(body);
  });
}

// ApiPath refuses only identifiers (query_id): the Drive's reads carry plain query values, so
// their paths always build. The client id is sent whatever it is, like the cursor: the service
// answers for an id it does not know.
Task<std::expected<ChangesPage, ApiError>> DesktopClient::changes(std::int64_t anchor) const {
  auto path = ApiPath("/drive/changes").query("anchor", std::to_string(anchor)).build();
  return transport_.send_json<ChangesPage>(
      [transport = transport_, path = std::move(*path)] { return transport.request(http::Method::get, path); });
}

Task<std::expected<SnapshotPage, ApiError>> DesktopClient::snapshot(std::string account_id,
                                                                    std::optional<std::string> cursor) const {
  ApiPath target("/drive/snapshot");
  target.query("accountId", account_id);
  if (cursor) target.query("cursor", *cursor);
  auto path = target.build();
  return transport_.send_json<SnapshotPage>(
      [transport = transport_, path = std::move(*path)] { return transport.request(http::Method::get, path); });
}

Task<std::expected<RootsPage, ApiError>> DesktopClient::roots(bool include_archived) const {
  auto path = ApiPath("/drive/roots").query("includeArchived", include_archived ? "true" : "false").build();
  return transport_.send_json<RootsPage>(
      [transport = transport_, path = std::move(*path)] { return transport.request(http::Method::get, path); });
}

}  // namespace tq::api

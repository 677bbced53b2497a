#include "tq/api/desktop_client.hpp"

#include <nlohmann/json.hpp>

#include "tq/api/desktop_records_json.hpp"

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

}  // namespace tq::api

/*
 * Sends the desktop app's requests: enrolment, policy, hub handoff, heartbeat and the Drive's
 * reads. Each method gives the transport a factory that builds the request from captured copies,
 * so a repeated attempt starts from a fresh request. JSON replies are decoded by the transport,
 * while the three Drive reads share read_drive_reply() and bring their own page reader. Failures
 * come back as ApiError values.
 */
#include "tq/api/desktop_client.hpp"

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/desktop_records_json.hpp"
#include "tq/api/drive_page_reader.hpp"
#include "tq/api/drive_records_json.hpp"

namespace tq::api {

namespace http = base::http;

// The four keys are written on each call, unlike the heartbeat's, which are left out when unset.
nlohmann::ordered_json EnrollRequest::to_json() const {
  nlohmann::ordered_json body;
  body["platform"] = platform;
  body["deviceName"] = device_name;
  body["appVersion"] = app_version;
  body["osVersion"] = os_version;
  return body;
}

nlohmann::ordered_json HeartbeatRequest::to_json() const {
  // A default-constructed JSON value is null; starting from an object makes a heartbeat with
  // nothing set go out as {}.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (app_version) body["appVersion"] = *app_version;
  if (last_sync_anchor) body["lastSyncAnchor"] = *last_sync_anchor;
  if (sync_health) {
    // The reference points into `body`, whose ordered storage may move when a key is added, so no
    // key may be added to `body` while `health` is in use.
    auto& health = body["syncHealth"];
    health["stalledPasses"] = sync_health->stalled_passes;
    health["uploadsInFlight"] = sync_health->uploads_in_flight;
    health["unsyncedChanges"] = sync_health->unsynced_changes;
    health["listingPending"] = sync_health->listing_pending;
    health["items"] = sync_health->items;
    // An unknown encryption state leaves the key out, which keeps it distinct from a reported
    // value.
    if (sync_health->disk_encryption) health["diskEncryption"] = *sync_health->disk_encryption;
  }
  return body;
}

namespace {

Task<std::expected<HeartbeatResponse, ApiError>> heartbeat_of(Transport transport, std::string device_id,
                                                              nlohmann::ordered_json body) {
  // A device id the path builder refuses ends the call here, before anything is sent.
  auto path = ApiPath("/desktop/devices").id(device_id, "device id").fixed("/heartbeat").build();
  if (!path) co_return std::unexpected(std::move(path.error()));
  // Path and body are captured by value and copied into each request, never moved out, so the
  // factory can be called again.
  const Transport::RequestFactory request = [transport, path = std::move(*path), body = std::move(body)] {
    return transport.request(http::Method::post, path).json(body);
  };
  co_return co_await transport.send_json<HeartbeatResponse>(request);
}

}  // namespace

Task<std::expected<EnrollResponse, ApiError>> DesktopClient::enroll(EnrollRequest request) const {
  // Enrolment goes through send_json_once(), where the other JSON calls of this client use
  // send_json().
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

Task<std::expected<HeartbeatResponse, ApiError>> DesktopClient::heartbeat(std::string device_id,
                                                                         HeartbeatRequest request) const {
  // The body is built here, before the task runs; the coroutine takes its parameters by value and
  // does not refer back to `request`.
  return heartbeat_of(transport_, std::move(device_id), request.to_json());
}

namespace {

// GET `path`, up to five attempts, the 2xx body read by `read`. The task holds its own copy of
// the transport.
template <class Page>
Task<std::expected<Page, ApiError>> read_drive_reply(Transport transport, std::string path,
                                                     std::expected<Page, base::JsonError> (*read)(std::string)) {
  Transport::RequestFactory get = [transport, path = std::move(path)] {
    return transport.request(http::Method::get, path);
  };
  auto sent = co_await transport.send_with(std::move(get), Transport::Attempts::up_to_five);
  // A failed send is not checked here: decode_reply_with() gets the whole result, error or reply,
  // together with the reader.
  co_return Transport::decode_reply_with(std::move(sent), read);
}

}  // namespace

// ApiPath refuses only identifiers (query_id): the Drive's reads carry plain query values, so
// their paths always build. The client id is sent whatever it is, like the cursor: the service
// answers for an id it does not know. The pages are read by the Drive's own reader, so that one
// bad entry or name does not cost the page.
Task<std::expected<ChangesPage, ApiError>> DesktopClient::changes(std::int64_t anchor) const {
  auto path = ApiPath("/drive/changes").query("anchor", std::to_string(anchor)).build();
  return read_drive_reply(transport_, std::move(*path), read_changes_page);
}

Task<std::expected<SnapshotPage, ApiError>> DesktopClient::snapshot(std::string account_id,
                                                                    std::optional<std::string> cursor) const {
  // Built in steps because the cursor is optional; without one the parameter is absent from the
  // path.
  ApiPath target("/drive/snapshot");
  target.query("accountId", account_id);
  if (cursor) target.query("cursor", *cursor);
  auto path = target.build();
  return read_drive_reply(transport_, std::move(*path), read_snapshot_page);
}

Task<std::expected<RootsPage, ApiError>> DesktopClient::roots(bool include_archived) const {
  // The flag is spelled out in both cases, so false is sent as "false" and not left to the
  // service's default.
  auto path = ApiPath("/drive/roots").query("includeArchived", include_archived ? "true" : "false").build();
  return read_drive_reply(transport_, std::move(*path), read_roots_page);
}

}  // namespace tq::api

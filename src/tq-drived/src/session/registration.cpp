// Registration of this Mac as a device, and the enrolment state around it.

#include <boost/system/system_error.hpp>

#include <exception>

#include "parts/core_parts.hpp"
#include "logging/core_log.hpp"
#include "session/device_file.hpp"
#include "session/device_name.hpp"
#include "tq/api/desktop_client.hpp"
#include "tq/api/problem.hpp"
#include "tq/base/version.hpp"
#include "tq/drived/session.hpp"

namespace tq::drived {

namespace {

constexpr std::string_view kDiscarded = "device registration discarded: the session changed while it ran";

api::EnrollRequest registration_request() {
  // "macos" is what the service reads, whatever the host system.
  return api::EnrollRequest{"macos", host_name(), std::string(base::kCoreVersion), os_version()};
}

}  // namespace

Task<std::expected<DeviceInfo, api::ApiError>> Session::enroll() {
  // Read before waiting for the gate, or a registration that ran meanwhile would not show. If two
  // callers both read 4, the first registers and raises it to 5, and the second then finds 5 and
  // answers the stored device.
  const std::uint64_t seen = enrol_generation_.load();
  co_await enrol_gate_.acquire();
  base::SemaphorePermit permit(enrol_gate_);
  // A registration that ran while this one waited already did the work, if it succeeded.
  if (enrol_generation_.load() != seen) {
    auto info = device_info();
    // A wipe may have dropped the id again since, so the raised number alone does not prove that
    // there is a device.
    if (info.enrolled) co_return info;
  }
  co_return co_await enroll_holding_gate();
}

// Does not ask backing_off, so a retry goes out even during the wait. A process that may not
// register can only pick up an id already saved on disk.
Task<std::expected<DeviceInfo, api::ApiError>> Session::retry_enroll() {
  auto info = device_info();
  if (info.enrolled) co_return info;
  if (may_enrol()) co_return co_await enroll();
  if (!adopt_device_id_from_disk()) co_return std::unexpected(api::ApiError::not_registered());
  co_return device_info();
}

Task<std::expected<DeviceInfo, api::ApiError>> Session::enroll_holding_gate() {
  // Taken before the request, so that a sign-in, sign-out or wipe that happens during it shows as
  // a different number afterwards.
  const std::uint64_t session = session_generation_.load();
  auto answer = co_await send_registration(registration_request());
  std::expected<DeviceInfo, api::ApiError> outcome =
      answer ? store_registration(answer->id, session) : std::unexpected(std::move(answer.error()));
  // The outcome belongs to a session that has ended, so it must not touch the enrolment state of
  // the next one. A revocation met while registering leaves here as well, since its wipe raised
  // the number.
  if (session_generation_.load() != session) co_return outcome;
  if (outcome) {
    // Raised only once an id is stored: this is what tells the callers waiting in enroll that the
    // work is done.
    enrol_generation_.fetch_add(1);
    reset_enrol_state();
  } else if (outcome.error().kind() != api::ApiError::Kind::DeviceRevoked) {
    record_refusal(outcome.error());
  }
  co_return outcome;
}

// Sent past the gateway: see guard_gateway.hpp.
Task<std::expected<api::EnrollResponse, api::ApiError>> Session::send_registration(api::EnrollRequest request) {
  const api::DesktopClient client(parts_.transport);
  auto answer = co_await client.enroll(request);
  // The unknown id is forgotten first, so that the repeat does not carry it. There is one repeat
  // at most: a second such answer goes back to the caller.
  if (!answer && api::is_device_unknown(answer.error())) {
    core_log().warn("desktop device id not recognised by the server; re-enrolling");
    forget_device_id();
    answer = co_await client.enroll(std::move(request));
  }
  if (!answer && answer.error().kind() == api::ApiError::Kind::DeviceRevoked) co_await wipe_async();
  co_return answer;
}

std::expected<DeviceInfo, api::ApiError> Session::store_registration(const std::string& id, std::uint64_t session) {
  auto device_id = device_id_.lock_or_throw();
  // Checked after the request and under the device lock: an id answered for an earlier session is
  // dropped before it reaches the transport, the disk or device_id_.
  if (session_generation_.load() != session) return std::unexpected(api::ApiError::network(std::string(kDiscarded)));
  parts_.transport.set_device_id(id);
  save_device_id(parts_.config.data_dir, id);
  *device_id = id;
  return DeviceInfo{id, std::nullopt, true};
}

// Passing failures are recorded as well as refusals, so last_refusal_ may hold a Failed. The
// caller keeps revocations out.
void Session::record_refusal(const api::ApiError& error) {
  *last_refusal_.lock_or_throw() = classify_enrol_error(error);
  const auto now = parts_.clock->now();
  enrol_backoff_.lock_or_throw()->record_failure(now, parts_.settings.enrol_backoff);
}

// Called by the gateway's guard. It answers an error only for a revocation; otherwise the guarded
// call keeps its own "not registered" error, and a new id serves later calls.
Task<std::expected<void, api::ApiError>> Session::on_not_registered() {
  if (!may_enrol()) {
    adopt_device_id_from_disk();
    co_return std::expected<void, api::ApiError>{};
  }
  // When this answers false it has already claimed the next wait, so a burst of unregistered calls
  // starts one registration and not one each.
  if (backing_off()) co_return std::expected<void, api::ApiError>{};
  core_log().info("this device is not registered \u2014 trying to register it");
  if (parts_.tasks.spawn("device registration", register_in_background())) {
    co_return std::expected<void, api::ApiError>{};
  }
  // Reached when the task was not taken on: the registration then runs here and the caller waits
  // for it.
  auto registered = co_await enroll();
  if (!registered && registered.error().kind() == api::ApiError::Kind::DeviceRevoked) {
    co_return std::unexpected(std::move(registered.error()));
  }
  co_return std::expected<void, api::ApiError>{};
}

// Drops the answer: a failure is already the last refusal and has moved the back-off.
Task<void> Session::register_in_background() {
  try {
    static_cast<void>(co_await enroll());
  } catch (const boost::system::system_error& failure) {
    // Cancelled with the core's other background work: not a failure of the registration.
    if (failure.code() == asio::error::operation_aborted) throw;
    core_log().error("background registration failed", {{"error", failure.what()}});
  } catch (const std::exception& failure) {
    core_log().error("background registration failed", {{"error", failure.what()}});
  }
}

// More than a query: once the wait is over it also claims the next one, under the same lock. With
// a delay of 30 seconds, a call at second 100 gets false and moves next_at to 130, and a call at
// 110 gets true.
bool Session::backing_off() {
  auto backoff = enrol_backoff_.lock_or_throw();
  const auto now = parts_.clock->now();
  if (backoff->next_at && now < *backoff->next_at) return true;
  backoff->claim(now, parts_.settings.enrol_backoff);
  return false;
}

DeviceInfo Session::device_info() {
  auto device_id = *device_id_.lock_or_throw();
  auto last_refusal = *last_refusal_.lock_or_throw();
  // Worked out before the return, whose first initialiser moves device_id away.
  const bool enrolled = device_id.has_value();
  return DeviceInfo{std::move(device_id), std::move(last_refusal), enrolled};
}

// True means that the disk holds an id, even when it is the one already in use.
bool Session::adopt_device_id_from_disk() {
  auto saved = load_device_id(parts_.config.data_dir);
  if (!saved) return false;
  auto device_id = device_id_.lock_or_throw();
  if (*device_id != saved) {
    parts_.transport.set_device_id(saved);
    *device_id = std::move(saved);
  }
  return true;
}

void Session::forget_device_id() {
  parts_.transport.set_device_id(std::nullopt);
  *device_id_.lock_or_throw() = std::nullopt;
  // The file has to go too, or adopt_device_id_from_disk would bring the forgotten id back.
  remove_device_file(parts_.config.data_dir);
}

void Session::reset_enrol_state() {
  *last_refusal_.lock_or_throw() = std::nullopt;
  *enrol_backoff_.lock_or_throw() = EnrolBackoff{};
}

}  // namespace tq::drived

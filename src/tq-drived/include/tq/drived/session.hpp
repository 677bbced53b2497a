#pragma once

// The signed-in session of this Mac: the sign-in state, registration of the device and its
// id, the calls about the staff member, sign-out, and the wipe after a revocation. It owns the
// gateway through which every service call's answer passes.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tq/api/api_error.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/messages/staff_client.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/named_mutex.hpp"
#include "tq/base/sync.hpp"
#include "tq/drived/enrolment.hpp"

namespace tq::api {
struct EnrollRequest;
struct EnrollResponse;
}  // namespace tq::api

namespace tq::drived {

struct CoreParts;
class GuardGateway;
class Realtime;

// What a sign-in gave: the signed-in staff member and what became of the registration.
struct SignIn {
  api::AuthState state;
  Enrolment enrolment;
};

class Session {
 public:
  // `device_id`: the one another run or process saved, already set on the transport.
  Session(CoreParts& parts, Realtime& realtime, std::optional<std::string> device_id);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // What every other service calls the firm's API through.
  GuardGateway& gateway();

  // The may-enrol flag: only a core whose host allows it registers the device by itself.
  void set_may_enrol(bool may) { enrol_allowed_.store(may); }
  bool may_enrol() const { return enrol_allowed_.load(); }

  api::AuthState auth_state() const;
  // Signs in, then registers this Mac (or, where this core may not register, takes the id the
  // app saved); a failed registration does not fail the sign-in. Starts realtime delivery.
  Task<std::expected<SignIn, api::ApiError>> sign_in();
  // The signed-in staff member; the name is empty when the service gives none.
  Task<std::expected<api::StaffMember, api::ApiError>> me();
  // A one-time link into the firm's web hub; a credential: never log or keep it.
  Task<std::expected<std::string, api::ApiError>> hub_handoff_url(std::string next_path);
  Task<std::expected<void, api::ApiError>> session_activity();
  // Stops realtime delivery, then forgets the session; the device stays registered. Fails
  // only when the refresh lease cannot be taken. Blocks the calling thread for the lease:
  // never call it on the runtime thread.
  std::expected<void, api::ApiError> sign_out();
  // When the offline lease has run out: stops realtime delivery, forgets the session without
  // a word to the service, and removes the Drive state (unless it holds unsent work), the
  // opened attachments and the log files. The device id stays, so that a revocation recorded
  // meanwhile still reaches this Mac. Never fails; blocks like sign_out.
  void offline_wipe();

  // Device registration (registration.cpp). Registers now, whatever the may-enrol flag, one
  // registration of this core at a time. A revoked device wipes the core first; a
  // registration during which the session changed is discarded with Network.
  Task<std::expected<DeviceInfo, api::ApiError>> enroll();
  // The host's Retry button: answers at once when registered; otherwise registers (when this
  // core may) or takes the id the app saved; NotRegistered without words when neither works.
  Task<std::expected<DeviceInfo, api::ApiError>> retry_enroll();
  DeviceInfo device_info();

 private:
  friend class GuardGateway;

  // The gateway's reactions. To "not registered": adopts the id another process saved, or,
  // in a core allowed to register and outside the back-off window, registers in the
  // background. Fails only with DeviceRevoked, when it had to register itself and the device
  // was revoked.
  Task<std::expected<void, api::ApiError>> on_not_registered();
  // To a revocation (wipe.cpp): the store's rows, the cache, print spool, attachments and log
  // files, the credentials and the device id go. `wipe` never waits for the refresh lease:
  // the credentials go at once, and again under the lease once a refresh in flight has ended;
  // `wipe_async` waits for the lease (on the blocking pool) before the credentials go.
  void wipe();
  Task<void> wipe_async();

  Task<void> register_in_background();
  Task<std::expected<DeviceInfo, api::ApiError>> enroll_holding_gate();
  Task<std::expected<api::EnrollResponse, api::ApiError>> send_registration(api::EnrollRequest request);
  std::expected<DeviceInfo, api::ApiError> store_registration(const std::string& id, std::uint64_t session);
  void record_refusal(const api::ApiError& error);
  // True when the back-off window is open; otherwise claims the slot of the next attempt.
  bool backing_off();
  // Makes the id in "device.json" this core's; false when the file holds none.
  bool adopt_device_id_from_disk();
  // Drops the id from the transport, memory and "device.json".
  void forget_device_id();
  // No refusal, no back-off.
  void reset_enrol_state();
  // The steps of a wipe before and after the credentials go.
  std::uint64_t wipe_local_state();
  void wipe_device_state();
  void purge_credentials_later(std::uint64_t session);
  Task<void> purge_credentials_under_lease(std::uint64_t wiped);
  // The cache and print spool, and the store's rows unless they hold work the service has not
  // received. Never fails.
  void purge_drive_state();

  CoreParts& parts_;
  Realtime& realtime_;
  std::unique_ptr<GuardGateway> gateway_;
  // Changed together with the transport's device id, under this lock.
  base::NamedMutex<std::optional<std::string>> device_id_{"device lock"};
  // Taken before the backoff lock, never while holding it.
  base::NamedMutex<std::optional<Enrolment>> last_refusal_{"refusal lock"};
  base::AsyncSemaphore enrol_gate_{1};  // one registration at a time; held across its request
  base::NamedMutex<EnrolBackoff> enrol_backoff_{"backoff lock"};
  std::atomic<std::uint64_t> enrol_generation_{0};    // + 1 per registration that kept its session
  std::atomic<std::uint64_t> session_generation_{0};  // + 1 per sign-in, sign-out and wipe
  std::atomic<bool> enrol_allowed_{false};
};

}  // namespace tq::drived

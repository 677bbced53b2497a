#pragma once

// The engine object behind the exported TqCore: it owns the configuration and every component
// of one core. One per process; shared with the background tasks it starts.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tq/api/api_client.hpp"
#include "tq/api/api_error.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/config.hpp"
#include "tq/api/desktop_records.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/poll_budget.hpp"
#include "tq/api/folders/folder_node.hpp"
#include "tq/api/folders/folder_resolver.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/named_mutex.hpp"
#include "tq/base/sync.hpp"
#include "tq/drived/enrolment.hpp"
#include "tq/drived/upload_target.hpp"
#include "tq/reconcile/file_item.hpp"
#include "tq/reconcile/finder_name_memo.hpp"
#include "tq/syncstate/store.hpp"
#include "tq/transfer/transfer_engine.hpp"

namespace tq::drived {

// Why a core could not be built: an I/O or store failure, as text.
struct BuildError {
  std::string message;
};

// Durations the core waits for; tests shorten them.
struct CoreSettings {
  api::TransportSettings transport;
  api::AuthSettings auth;
  EnrolBackoffDelays enrol_backoff = kEnrolBackoffDelays;
  // How long a resumable upload waits for the scan; read from the environment when the core
  // is built.
  api::PollBudget poll_budget = api::PollBudget::from_env();
  // The base delay between quarantine attempts.
  std::chrono::milliseconds quarantine_retry_delay = api::DocumentsClient::kQuarantineRetryDelay;
};

// What a sign-in gave: the signed-in staff member and what became of the registration.
struct SignIn {
  api::AuthState state;
  Enrolment enrolment;
};

// Held by shared_ptr: a caller of a coroutine member keeps its reference until the task is
// done; background tasks take their own.
class Core {
 public:
  // Creates the data and cache folders and opens everything the core owns. Runs on the
  // caller's thread.
  static std::expected<std::shared_ptr<Core>, BuildError> create(api::Config config, CoreSettings settings = {});

  // Records a weak reference to this shared Core, from which background tasks take the strong
  // reference that keeps the core alive until they end. Only the first call has an effect.
  void arm_background(const std::shared_ptr<Core>& self);

  const api::Config& config() const { return config_; }
  // The core's transport; copies share its token, device id, clients and refresh hook.
  const api::Transport& transport() const { return transport_; }
  const std::shared_ptr<api::ApiClient>& api() const { return api_; }
  // The sign-in holder; the transport's refresh hook holds it only weakly.
  const std::shared_ptr<api::Auth>& auth() const { return auth_; }
  const std::shared_ptr<transfer::TransferEngine>& transfer() const { return transfer_; }
  const api::FolderResolver& folders() const { return folders_; }
  // A client of the upload protocol over the core's API client.
  api::DocumentsClient documents() const;

  // The may-enrol flag: only a core whose host allows it registers the device by itself.
  void set_may_enrol(bool may) { enrol_allowed_.store(may); }
  bool may_enrol() const { return enrol_allowed_.load(); }

  // Device registration (core_enrol.cpp). Registers now, whatever the may-enrol flag, one
  // registration of this core at a time. A revoked device wipes the core first; a
  // registration during which the session changed is discarded with Network.
  Task<std::expected<DeviceInfo, api::ApiError>> enroll();
  // The reaction to a "not registered" answer: adopts the id another process saved, or, in a
  // core allowed to register and outside the back-off window, registers in the background.
  // Fails only with DeviceRevoked, when it had to register itself and the device was revoked.
  Task<std::expected<void, api::ApiError>> on_not_registered();
  DeviceInfo device_info();
  // Makes the id in "device.json" this core's; false when the file holds none.
  bool adopt_device_id_from_disk();
  // Drops the id from the transport, memory and "device.json".
  void forget_device_id();
  // No refusal, no back-off.
  void reset_enrol_state();
  static EnrolBackoff::Instant enrol_clock();

  // The service-call guards. `guard` wipes on DeviceRevoked and runs on_not_registered on
  // NotRegistered; `guard_revoked` only wipes. Neither changes a success.
  template <class T>
  Task<std::expected<T, api::ApiError>> guard(std::expected<T, api::ApiError> result) {
    if (result) co_return result;
    co_return std::unexpected(co_await guarded_error(std::move(result.error())));
  }
  template <class T>
  std::expected<T, api::ApiError> guard_revoked(std::expected<T, api::ApiError> result) {
    if (!result && result.error().kind() == api::ApiError::Kind::DeviceRevoked) wipe();
    return result;
  }

  // The kill switch after a revocation (wipe.cpp): the store's rows, the cache, print spool,
  // attachments and log files, the credentials and the device id go. Never fails and never
  // waits for the refresh lease: the credentials go at once, and again under the lease once a
  // refresh in flight has ended.
  void wipe();
  // The same, waiting for the refresh lease (on the blocking pool) before the credentials go.
  Task<void> wipe_async();
  // Forgets the session; the device stays registered. Fails only when the refresh lease cannot
  // be taken. Blocks the calling thread for the lease: never call it on the runtime thread.
  std::expected<void, api::ApiError> sign_out();
  // The cache and print spool, and the store's rows unless they hold work the service has not
  // received. Never fails.
  void purge_drive_state();

  // Session operations (session.cpp).
  api::AuthState auth_state() const;
  Task<std::expected<SignIn, api::ApiError>> sign_in();
  // The signed-in staff member's id and display name.
  Task<std::expected<std::pair<std::string, std::string>, api::ApiError>> me();
  // A one-time link into the firm's web hub; a credential: never log or keep it.
  Task<std::expected<std::string, api::ApiError>> hub_handoff_url(std::string next_path);
  Task<std::expected<void, api::ApiError>> session_activity();

  // Uploads (core_upload*.cpp). Every service call passes the guard.
  //
  // Uploads `source` under the durable `key`: adopts or resumes the session recorded under
  // the key when there is one, else opens a fresh session, posts the bytes, records the
  // session, completes it and polls the scan. ApiError::ScanPending when the scan outlasts the
  // poll budget; the recorded session stays then, and after any failure once the bytes went.
  Task<std::expected<SettledUpload, api::ApiError>> upload_resumable(std::string key, std::filesystem::path source,
                                                                     UploadTarget target);
  // The session recorded under `key`; none also when the store cannot be read.
  std::optional<syncstate::UploadSessionRow> remembered_upload(std::string_view key);
  // Records an in-flight session; a store failure is logged, never answered.
  void remember_upload(std::string_view key, std::string_view upload_id, const api::Uploaded& uploaded,
                       std::uint64_t declared_size);
  // A promotion with a document id marks the row promoted; any other terminal status forgets it.
  void settle_upload(std::string_view key, const api::UploadStatus& status);
  void forget_upload(std::string_view key);

  // One upload into an account without a recorded session: into the folder the convention
  // path names ("printer" channel), or into the account's upload folder ("drive"). Passes no
  // guard: the exported methods guard the result.
  Task<std::expected<api::UploadStatus, api::ApiError>> try_upload(std::string account_id, std::filesystem::path source,
                                                                   std::optional<std::string> convention_path);
  // try_upload, once more after a 404 with the account's upload folder forgotten.
  Task<std::expected<api::UploadStatus, api::ApiError>> upload_resolved(std::string account_id,
                                                                        std::filesystem::path source,
                                                                        std::optional<std::string> convention_path);
  Task<std::expected<api::UploadStatus, api::ApiError>> upload_file(std::string account_id, std::filesystem::path source);
  // Into the folder the firm's printer convention names for the account.
  Task<std::expected<api::UploadStatus, api::ApiError>> upload_print(std::string account_id, std::filesystem::path source);

  // Folders (core_folders.cpp), guarded.
  Task<std::expected<std::vector<api::FolderNode>, api::ApiError>> folder_tree(std::string account_id);
  Task<std::expected<std::string, api::ApiError>> printer_folder(std::string account_id);
  // Creates the folder; when the service answers that it exists (409), adopts the same-named
  // sibling, letter case ignored.
  Task<std::expected<std::string, api::ApiError>> create_folder_adopting(std::string account_id,
                                                                        std::optional<std::string> parent_id,
                                                                        std::string name);

  using StoreGuard = base::NamedMutex<syncstate::Store>::Guard;
  // The state store, held until the guard goes; never hold it across a co_await. A lock left
  // broken by a holder that failed while holding it answers ApiError::Network
  // "state store lock poisoned".
  std::expected<StoreGuard, api::ApiError> lock_store();

  // The Finder's reads of the local projection, on the caller's thread; a store failure answers
  // ApiError::Io. The children of a container (empty id: the client roots) under the names
  // Finder shows, an unknown container giving none.
  std::expected<std::vector<reconcile::FileItem>, api::ApiError> enumerate_for_finder(
      std::string_view container_id);
  // One item under the name Finder shows for it, the same its folder's enumeration gives it.
  std::expected<std::optional<reconcile::FileItem>, api::ApiError> resolve_for_finder(
      std::string_view item_id);
  // One item under its stored name.
  std::expected<std::optional<reconcile::FileItem>, api::ApiError> resolve_item(
      std::string_view item_id);

 private:
  Core(api::Config config, CoreSettings settings, api::Transport transport, syncstate::Store store);

  Task<api::ApiError> guarded_error(api::ApiError error);
  Task<std::expected<DeviceInfo, api::ApiError>> enroll_holding_gate();
  Task<std::expected<api::EnrollResponse, api::ApiError>> send_registration(api::EnrollRequest request);
  std::expected<DeviceInfo, api::ApiError> store_registration(const std::string& id, std::uint64_t session);
  void record_refusal(const api::ApiError& error);
  // True when the back-off window is open; otherwise claims the slot of the next attempt.
  bool backing_off();
  void start_background_registration(std::shared_ptr<Core> self);
  // The steps of a wipe before and after the credentials go.
  std::uint64_t wipe_local_state();
  void wipe_device_state();
  void purge_credentials_later(std::uint64_t session);

  api::Config config_;
  const CoreSettings settings_;
  api::Transport transport_;
  std::shared_ptr<api::ApiClient> api_;  // over a copy of transport_
  std::shared_ptr<api::Auth> auth_;      // over a copy of transport_
  std::shared_ptr<transfer::TransferEngine> transfer_;  // over api_
  api::FolderResolver folders_;                         // over a copy of transport_
  base::NamedMutex<syncstate::Store> store_;
  reconcile::FinderNameMemo finder_names_;  // has its own lock, taken after store_'s
  // Changed together with the transport's device id, under this lock.
  base::NamedMutex<std::optional<std::string>> device_id_{"device lock"};
  // Taken before the backoff lock, never while holding it.
  base::NamedMutex<std::optional<Enrolment>> last_refusal_{"refusal lock"};
  base::AsyncSemaphore enrol_gate_{1};  // one registration at a time; held across its request
  base::NamedMutex<EnrolBackoff> enrol_backoff_{"backoff lock"};
  std::once_flag background_armed_;
  std::weak_ptr<Core> background_self_;  // set once by arm_background
  // The latest background registration; a replaced one runs on.
  base::NamedMutex<std::optional<std::future<void>>> background_task_{"background lock"};
  std::atomic<std::uint64_t> enrol_generation_{0};    // + 1 per registration that kept its session
  std::atomic<std::uint64_t> session_generation_{0};  // + 1 per sign-in, sign-out and wipe
  std::atomic<bool> enrol_allowed_{false};
};

// Milliseconds and whole seconds since 1970-01-01 UTC; 0 when the clock stands before 1970.
std::uint64_t now_ms();
std::uint64_t now_secs();

// A store failure as the core reports it: ApiError::Io with the store error's text.
api::ApiError state_err(const syncstate::StateError& error);

}  // namespace tq::drived

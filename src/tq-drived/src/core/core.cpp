/*
 * Builds the core from its shared parts and hands out the services that work on them. Creation
 * runs from the folders through the transport, the state database and the device id to the parts,
 * and the services are then built over those, most of them with the one gateway taken from the
 * session. A folder or database that cannot be opened ends creation before a core exists.
 * Afterwards the accessors give references into the core, which hold only while it lives.
 */
#include "tq/drived/core.hpp"

#include "parts/core_parts.hpp"
#include "session/device_file.hpp"
#include "tq/base/files.hpp"
#include "tq/drived/accounts.hpp"
#include "tq/drived/assistant.hpp"
#include "tq/drived/content_fetch.hpp"
#include "tq/drived/conversations.hpp"
#include "tq/drived/document_checks.hpp"
#include "tq/drived/drive_sync.hpp"
#include "tq/drived/finder_projection.hpp"
#include "tq/drived/folders.hpp"
#include "tq/drived/handshake.hpp"
#include "tq/drived/offline_lease.hpp"
#include "tq/drived/panel_lookups.hpp"
#include "tq/drived/realtime.hpp"
#include "tq/drived/session.hpp"
#include "tq/drived/signature_requests.hpp"
#include "tq/drived/time_tracking.hpp"
#include "tq/drived/uploads.hpp"
#include "tq/drived/write_back.hpp"

namespace tq::drived {

namespace {

// Keeps only the message text of the file error, so that create answers with one error type
// whichever step failed.
std::expected<void, BuildError> create_folder(const std::filesystem::path& folder) {
  if (auto created = base::create_private_directories(folder); !created) {
    return std::unexpected(BuildError{created.error().message()});
  }
  return {};
}

}  // namespace

// Later services take references to earlier ones: the session needs the realtime object, the
// gateway users need the session, and write_back_ needs uploads_, folders_ and finder_. C++
// initializes members in the order the class declares them, whatever this list says, so the
// declarations must keep these dependencies in order too.
Core::Core(std::unique_ptr<CoreParts> parts, std::optional<std::string> device_id)
    : parts_(std::move(parts)),
      realtime_(std::make_unique<Realtime>(*parts_)),
      session_(std::make_unique<Session>(*parts_, *realtime_, std::move(device_id))),
      uploads_(std::make_unique<Uploads>(*parts_, session_->gateway())),
      folders_(std::make_unique<Folders>(session_->gateway())),
      finder_(std::make_unique<FinderProjection>(parts_->store)),
      drive_sync_(std::make_unique<DriveSync>(*parts_, session_->gateway())),
      conversations_(std::make_unique<Conversations>(session_->gateway())),
      time_tracking_(std::make_unique<TimeTracking>(session_->gateway())),
      assistant_(std::make_unique<Assistant>(session_->gateway())),
      write_back_(std::make_unique<WriteBack>(*parts_, session_->gateway(), *uploads_, *folders_, *finder_)),
      content_fetch_(std::make_unique<ContentFetch>(*parts_, session_->gateway())),
      signature_requests_(std::make_unique<SignatureRequests>(session_->gateway())),
      handshake_(std::make_unique<Handshake>(*parts_, session_->gateway(), *drive_sync_)),
      offline_lease_(std::make_unique<OfflineLease>(*parts_)),
      accounts_(std::make_unique<Accounts>(session_->gateway())),
      panel_lookups_(std::make_unique<PanelLookups>(session_->gateway())),
      document_checks_(std::make_unique<DocumentChecks>(session_->gateway())) {
  // The session takes the realtime object when it is built, and the realtime object needs the
  // session's gateway. Handing the gateway over here, once both exist, closes that circle.
  realtime_->use_gateway(session_->gateway());
}

// A destructor's body runs before the members are destroyed, so the tasks are stopped while the
// services and parts they may use still exist.
Core::~Core() { shut_down(); }

std::expected<std::shared_ptr<Core>, BuildError> Core::create(api::Config config, CoreSettings settings) {
  // 1, 2: the data folder and the cache folder inside it, private to this user.
  if (auto made = create_folder(config.data_dir); !made) return std::unexpected(made.error());
  if (auto made = create_folder(config.cache_dir()); !made) return std::unexpected(made.error());

  // 3: the transport of the firm's API.
  api::Transport transport(config.api_base_url, settings.transport);
  // 4: a fixed bearer token from the environment, when there is one.
  if (auto token = api::access_token_from_environment()) transport.set_access_token(std::move(token));

  // 10: the state database, replaced by a new one when it is corrupt.
  auto store = open_state_store(config.state_db_path());
  // The folders created above stay on disk when creation ends here.
  if (!store) return std::unexpected(BuildError{store.error().to_string()});
  // 11: a migration may owe one full reseed of the Drive.
  reseed_if_owed(*store);

  // 12: the device id another run or process registered.
  auto device_id = load_device_id(config.data_dir);
  // The transport gets the id first because device_id is moved into the core below, and the
  // transport itself into the parts.
  if (device_id) transport.set_device_id(device_id);

  // 13: the remaining fields start at their initial values.
  auto parts = std::make_unique<CoreParts>(std::move(config), std::move(settings), std::move(transport),
                                           std::move(*store));
  std::shared_ptr<Core> core(new Core(std::move(parts), std::move(device_id)));
  // No shared_ptr to the core exists while its constructor runs, so the task set can be given its
  // owner only here, before the caller receives the core.
  core->parts_->tasks.set_owner(core);
  return core;
}

const api::Config& Core::config() const { return parts_->config; }
Session& Core::session() { return *session_; }
Uploads& Core::uploads() { return *uploads_; }
Folders& Core::folders() { return *folders_; }
FinderProjection& Core::finder() { return *finder_; }
Realtime& Core::realtime() { return *realtime_; }
DriveSync& Core::drive_sync() { return *drive_sync_; }
Conversations& Core::conversations() { return *conversations_; }
TimeTracking& Core::time_tracking() { return *time_tracking_; }
Assistant& Core::assistant() { return *assistant_; }
WriteBack& Core::write_back() { return *write_back_; }
ContentFetch& Core::content_fetch() { return *content_fetch_; }
SignatureRequests& Core::signature_requests() { return *signature_requests_; }
Handshake& Core::handshake() { return *handshake_; }
OfflineLease& Core::offline_lease() { return *offline_lease_; }
Accounts& Core::accounts() { return *accounts_; }
PanelLookups& Core::panel_lookups() { return *panel_lookups_; }
DocumentChecks& Core::document_checks() { return *document_checks_; }
// These are the same parts the services were built over, not a copy, so a change made through this
// reference reaches them as well.
CoreParts& Core::parts() { return *parts_; }

// The destructor calls this again after an explicit shutdown, so stop_and_wait has to tolerate a
// second call. The services themselves are not destroyed here.
void Core::shut_down() { parts_->tasks.stop_and_wait(); }

}  // namespace tq::drived

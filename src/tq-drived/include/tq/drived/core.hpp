#pragma once

// The engine behind the exported TqCore: it builds the parts one core shares (configuration,
// transport, sign-in holder, state store, background tasks) and the services over them, and
// owns both. One per process.

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tq/api/config.hpp"
#include "tq/drived/core_settings.hpp"

namespace tq::drived {

struct CoreParts;
class Session;
class Uploads;
class Folders;
class FinderProjection;
class Realtime;
class DriveSync;
class Conversations;
class TimeTracking;
class Assistant;
class WriteBack;
class ContentFetch;
class SignatureRequests;
class Handshake;
class OfflineLease;
class Accounts;
class PanelLookups;
class DocumentChecks;

// Why a core could not be built: an I/O or store failure, as text.
struct BuildError {
  std::string message;
};

class Core {
 public:
  // Creates the data and cache folders and opens everything the core owns. Runs on the
  // caller's thread.
  static std::expected<std::shared_ptr<Core>, BuildError> create(api::Config config, CoreSettings settings = {});

  // Shuts down first.
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const api::Config& config() const;

  Session& session();
  Uploads& uploads();
  Folders& folders();
  FinderProjection& finder();
  Realtime& realtime();
  DriveSync& drive_sync();
  Conversations& conversations();
  TimeTracking& time_tracking();
  Assistant& assistant();
  WriteBack& write_back();
  ContentFetch& content_fetch();
  SignatureRequests& signature_requests();
  Handshake& handshake();
  OfflineLease& offline_lease();
  Accounts& accounts();
  PanelLookups& panel_lookups();
  DocumentChecks& document_checks();

  // Cancels the background tasks and starts no new one. Off the runtime thread it also waits
  // until they have ended; on it, they end at their next wait. A running task holds the core,
  // so the core is freed once the last task and the last owner let go.
  void shut_down();

  // The shared parts the services are built over, for the core's own tests
  // (core/core_parts.hpp).
  CoreParts& parts();

 private:
  Core(std::unique_ptr<CoreParts> parts, std::optional<std::string> device_id);

  std::unique_ptr<CoreParts> parts_;
  // Built over parts_, and destroyed before it.
  std::unique_ptr<Realtime> realtime_;
  std::unique_ptr<Session> session_;
  std::unique_ptr<Uploads> uploads_;
  std::unique_ptr<Folders> folders_;
  std::unique_ptr<FinderProjection> finder_;
  std::unique_ptr<DriveSync> drive_sync_;
  std::unique_ptr<Conversations> conversations_;
  std::unique_ptr<TimeTracking> time_tracking_;
  std::unique_ptr<Assistant> assistant_;
  std::unique_ptr<WriteBack> write_back_;
  std::unique_ptr<ContentFetch> content_fetch_;
  std::unique_ptr<SignatureRequests> signature_requests_;
  std::unique_ptr<Handshake> handshake_;
  std::unique_ptr<OfflineLease> offline_lease_;
  std::unique_ptr<Accounts> accounts_;
  std::unique_ptr<PanelLookups> panel_lookups_;
  std::unique_ptr<DocumentChecks> document_checks_;
};

}  // namespace tq::drived

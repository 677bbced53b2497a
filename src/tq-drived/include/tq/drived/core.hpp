#pragma once

// The engine behind the exported TqCore: it builds the parts one core shares (configuration,
// transport, sign-in holder, state store, background tasks) and the services over them, and
// owns both. One per process.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "tq/api/auth/auth_settings.hpp"
#include "tq/api/config.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/poll_budget.hpp"
#include "tq/api/transport.hpp"
#include "tq/drived/enrolment.hpp"

namespace tq::base {
class Clock;
}

namespace tq::drived {

struct CoreParts;
class Session;
class Uploads;
class Folders;
class FinderProjection;
class Realtime;

// Why a core could not be built: an I/O or store failure, as text.
struct BuildError {
  std::string message;
};

// What tests may shorten or set: the durations the core waits for, and its clock.
struct CoreSettings {
  api::TransportSettings transport;
  api::AuthSettings auth;
  EnrolBackoffDelays enrol_backoff = kEnrolBackoffDelays;
  // How long a resumable upload waits for the scan; read from the environment when the core
  // is built.
  api::PollBudget poll_budget = api::PollBudget::from_env();
  // The base delay between quarantine attempts.
  std::chrono::milliseconds quarantine_retry_delay = api::DocumentsClient::kQuarantineRetryDelay;
  // The machine's clock when none is given.
  std::shared_ptr<const base::Clock> clock;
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
};

}  // namespace tq::drived

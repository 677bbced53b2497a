#pragma once

// What tests may shorten or set when they build a core: the durations it waits for, and its
// clock.

#include <chrono>
#include <memory>

#include "tq/api/auth/auth_settings.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/poll_budget.hpp"
#include "tq/api/realtime/rt_queue_limits.hpp"
#include "tq/api/transport.hpp"
#include "tq/drived/enrolment.hpp"

namespace tq::base {
class Clock;
}

namespace tq::drived {

// How long a sync pass waits for another process's lease, and how often it looks.
struct SyncLeaseTiming {
  std::chrono::milliseconds patience{90'000};
  std::chrono::milliseconds poll{250};
};

// The realtime supervisor's waits.
struct RealtimeTiming {
  std::chrono::milliseconds initial_backoff{1'000};
  std::chrono::milliseconds max_backoff{60'000};
  // A link quiet for this long is probed.
  std::chrono::milliseconds idle_limit{120'000};
  std::chrono::milliseconds probe_wait{20'000};
  // How long a link may take to open once its ticket is there.
  std::chrono::milliseconds connect_limit{15'000};
};

struct CoreSettings {
  api::TransportSettings transport;
  api::AuthSettings auth;
  EnrolBackoffDelays enrol_backoff = kEnrolBackoffDelays;
  // How long a resumable upload waits for the scan; read from the environment when the core
  // is built.
  api::PollBudget poll_budget = api::PollBudget::from_env();
  // The base delay between quarantine attempts.
  std::chrono::milliseconds quarantine_retry_delay = api::DocumentsClient::kQuarantineRetryDelay;
  SyncLeaseTiming sync_lease;
  RealtimeTiming realtime;
  // What the realtime supervisor's event queue holds before it drops its events and reconnects.
  api::RtQueueLimits realtime_queue;
  // The machine's clock when none is given.
  std::shared_ptr<const base::Clock> clock;
};

}  // namespace tq::drived

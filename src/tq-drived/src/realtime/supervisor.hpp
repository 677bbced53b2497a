#pragma once

// One run of the realtime supervisor: it keeps one link open while the generation it was
// started for is current, hands every event of the link to the listener in arrival order,
// probes a quiet link and reconnects with back-off after any loss.

#include <cstdint>
#include <memory>
#include <optional>

#include "tq/api/realtime/realtime_client.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/named_mutex.hpp"
#include "tq/base/sync.hpp"
#include "tq/drived/core_settings.hpp"

namespace tq::api {
class Auth;
}

namespace tq::drived {

class EventSink;
class GuardGateway;

using RunningGeneration = base::NamedMutex<std::optional<std::uint64_t>>;

struct SupervisorSetup {
  std::shared_ptr<EventSink> listener;
  GuardGateway& gateway;
  // Asked, after a failed ticket request, whether a session is still stored.
  std::shared_ptr<const api::Auth> auth;
  api::RealtimeClient client;
  base::WatchCounter& generation;
  std::shared_ptr<RunningGeneration> running;
  std::uint64_t own_generation;
  RealtimeTiming timing;
  api::RtQueueLimits queue_limits;
};

// The run's task. It ends when the generation moves, when the core stops its tasks, or when
// the ticket request finds the device revoked or fails once the keychain says no session is
// stored any more (the guard or the sign-out has acted on those, and asking again would not
// help); it clears `running` if that still names its own generation.
Task<void> supervise_events(SupervisorSetup setup);

}  // namespace tq::drived

#pragma once

// Realtime delivery of the service's events to the host: the registered listener, the
// generation that a running supervisor belongs to (moving it stops the supervisor), and the
// start and stop the host and the session steer it with.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tq/base/named_mutex.hpp"
#include "tq/base/sync.hpp"

namespace tq::drived {

struct CoreParts;
class GuardGateway;

// Where events go: the host's listener. Called from a thread of the core's own, never the
// runtime's, one event at a time.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_event(std::string json) = 0;
};

class Realtime {
 public:
  explicit Realtime(CoreParts& parts);

  // The gateway whose guard the ticket requests pass; set once by the core, before any start.
  void use_gateway(GuardGateway& gateway);

  // Replaces the listener; a supervisor that runs keeps the one it was started with.
  void set_event_listener(std::shared_ptr<EventSink> listener);
  // Starts a supervisor when a listener is registered and none runs for the current
  // generation. Returns at once.
  void maybe_start_events();
  // Stops a running supervisor; it stays stopped until the next start. Any thread.
  void stop_events();

 private:
  CoreParts& parts_;
  GuardGateway* gateway_ = nullptr;
  base::NamedMutex<std::shared_ptr<EventSink>> listener_{"listener lock"};
  base::WatchCounter generation_{0};
  // The generation a supervisor was last started for; shared with it.
  std::shared_ptr<base::NamedMutex<std::optional<std::uint64_t>>> running_ =
      std::make_shared<base::NamedMutex<std::optional<std::uint64_t>>>("running lock");
};

}  // namespace tq::drived

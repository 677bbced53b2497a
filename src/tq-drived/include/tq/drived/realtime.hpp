#pragma once

// Realtime delivery of the service's events to the host: the registered listener, and the
// generation that stops a running supervisor when it moves.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tq/base/named_mutex.hpp"
#include "tq/base/sync.hpp"

namespace tq::drived {

// Where events go: the host's listener.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void on_event(std::string json) = 0;
};

class Realtime {
 public:
  // Starts delivery when a listener is registered and no supervisor runs.
  void maybe_start_events();
  // Stops a running supervisor; it stays stopped until the next start.
  void stop_events();

 private:
  base::NamedMutex<std::shared_ptr<EventSink>> listener_{"listener lock"};
  base::WatchCounter generation_{0};
  // The generation of the supervisor that runs; shared with it.
  std::shared_ptr<base::NamedMutex<std::optional<std::uint64_t>>> running_ =
      std::make_shared<base::NamedMutex<std::optional<std::uint64_t>>>("running lock");
};

}  // namespace tq::drived

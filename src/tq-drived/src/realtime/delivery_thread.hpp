#pragma once

// The thread that calls the host's listener. The runtime's thread never runs host code, so a
// listener that calls back into the core, and waits for the answer, cannot stall it.

#include <memory>
#include <string>

#include "tq/base/asio.hpp"

namespace tq::drived {

class EventSink;

class DeliveryThread {
 public:
  explicit DeliveryThread(std::shared_ptr<EventSink> listener);
  // The thread ends once the call in progress, if any, has returned; nobody waits for it.
  ~DeliveryThread();
  DeliveryThread(const DeliveryThread&) = delete;
  DeliveryThread& operator=(const DeliveryThread&) = delete;

  // Calls the listener with `json` on the thread and resumes once the call has returned, so
  // that calls stay one at a time and in order.
  Task<void> deliver(std::string json);

 private:
  struct State;
  std::shared_ptr<State> state_;
  std::shared_ptr<EventSink> listener_;
};

}  // namespace tq::drived

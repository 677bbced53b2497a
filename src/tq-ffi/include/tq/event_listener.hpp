#pragma once

#include <string>

#include "tq/export.hpp"

namespace tq {

// The host's callback for realtime events. `on_event` is called from the core's own threads,
// never from the runtime thread, so a listener may call back into the core.
class TQ_EXPORT EventListener {
 public:
  virtual ~EventListener() = default;
  virtual void on_event(std::string json) = 0;
};

}  // namespace tq

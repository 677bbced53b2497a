#pragma once

// The core's stop for its sync passes: once set it stays set, and every waiter wakes.

#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"

namespace tq::drived {

class SyncCancel {
 public:
  void cancel() { flag_.set(1); }
  bool is_cancelled() { return flag_.get() != 0; }
  // Completes once the stop is set; at once when it already is.
  Task<void> cancelled() { co_await flag_.changed(0); }

 private:
  base::WatchCounter flag_{0};
};

}  // namespace tq::drived

#pragma once

// Cancels operations' progresses on a thread of its own. A kernel interrupt arrives while
// libfuse holds the interrupted request's lock, and cancelling makes the extension answer at
// once, which replies to that very request: the cancel must happen elsewhere.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "tq/platform/file_provider/progress.hpp"

namespace tq::platform::file_provider::fuse {

class Cancellations {
 public:
  Cancellations();
  // Cancels what is still queued, then ends the thread.
  ~Cancellations();
  Cancellations(const Cancellations&) = delete;
  Cancellations& operator=(const Cancellations&) = delete;

  // Any thread; never waits for the cancel.
  void cancel(std::shared_ptr<Progress> progress);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::shared_ptr<Progress>> queue_;  // guarded by mutex_
  bool ending_ = false;                          // guarded by mutex_
  std::thread thread_;
};

}  // namespace tq::platform::file_provider::fuse

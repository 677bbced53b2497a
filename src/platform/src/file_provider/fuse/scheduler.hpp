#pragma once

// Runs the host's small chores on a thread of its own: a cancel asked for under libfuse's lock
// (a kernel interrupt arrives while libfuse holds the interrupted request's lock, and
// cancelling makes the extension answer at once, which replies to that very request), and
// what must happen when a deadline passes. Each chore runs as a step of the host's (Steps).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "steps.hpp"

namespace tq::platform::file_provider::fuse {

class Scheduler {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Scheduler(Steps steps);
  // Drops what is not due yet, then ends the thread.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Any thread; never waits for the chore.
  void run_at(Clock::time_point when, std::function<void()> chore);
  void run_soon(std::function<void()> chore) { run_at(Clock::now(), std::move(chore)); }

 private:
  void run();

  const Steps steps_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<Clock::time_point, std::function<void()>> chores_;  // guarded by mutex_
  bool ending_ = false;                                             // guarded by mutex_
  std::thread thread_;
};

}  // namespace tq::platform::file_provider::fuse

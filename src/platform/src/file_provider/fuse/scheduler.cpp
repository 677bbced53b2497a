/*
 * Keeps chores ordered by due time and runs them one by one on its own thread, with run_at waking
 * that thread to look again.
 */
#include "scheduler.hpp"

#include <utility>

namespace tq::platform::file_provider::fuse {

Scheduler::Scheduler(Steps steps) : steps_(std::move(steps)), thread_([this] { run(); }) {}

Scheduler::~Scheduler() {
  {
    std::scoped_lock lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  thread_.join();
  // Chores not yet due are dropped here, on the owner's thread, with whatever they hold.
}

void Scheduler::run_at(Clock::time_point when, std::function<void()> chore) {
  {
    std::scoped_lock lock(mutex_);
    chores_.emplace(when, std::move(chore));
  }
  changed_.notify_all();
}

void Scheduler::run() {
  std::unique_lock lock(mutex_);
  while (!ending_) {
    if (chores_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto next = chores_.begin();
    if (next->first > Clock::now()) {
      changed_.wait_until(lock, next->first);
      continue;
    }
    auto chore = std::move(next->second);
    chores_.erase(next);
    // mutex_ is let go while the chore runs, since a chore that schedules another would otherwise
    // lock it twice.
    lock.unlock();
    {
      const auto step = steps_.hold();
      chore();
    }
    // Destroys what the chore captured while neither lock is held.
    chore = nullptr;
    lock.lock();
  }
}

}  // namespace tq::platform::file_provider::fuse

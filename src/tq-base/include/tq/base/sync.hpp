#pragma once

// Asynchronous coordination for coroutines on the runtime: a mutex and a semaphore that may be
// held across waits, a watch counter, and a notifier. Any thread may release, notify or set;
// waiters always resume on their own executor. A cancelled wait ends with operation_aborted
// and takes nothing.

#include <cstdint>
#include <algorithm>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>

#include "tq/base/asio.hpp"

namespace tq::base {

// The queue of suspended waiters behind every primitive below. Each primitive keeps its state
// under the queue's mutex by passing its checks and updates in as functions.
class WaitQueue {
 public:
  // Returns at once when `ready()` (run under the queue's mutex) answers true; otherwise waits
  // until `wake_one` or `wake_all` picks this waiter.
  Task<void> wait_unless(std::function<bool()> ready);

  // Wakes the longest waiter; runs `otherwise` under the mutex when nobody waits.
  void wake_one_or(const std::function<void()>& otherwise);
  // Runs `update` under the mutex, then wakes every current waiter.
  void wake_all(const std::function<void()>& update = {});
  // Runs `read` under the mutex.
  template <class F>
  auto locked(F read) {
    std::scoped_lock lock(mutex_);
    return read();
  }

 private:
  struct Waiter;
  std::mutex mutex_;
  std::list<std::shared_ptr<Waiter>> waiters_;  // guarded by mutex_
};

class AsyncSemaphore {
 public:
  explicit AsyncSemaphore(std::size_t permits) : permits_(permits) {}

  Task<void> acquire();
  bool try_acquire();
  void release();

 private:
  WaitQueue queue_;
  std::size_t permits_;  // guarded by queue_
};

// Held while alive; releases its permit when destroyed.
class SemaphorePermit {
 public:
  SemaphorePermit() = default;
  explicit SemaphorePermit(AsyncSemaphore& semaphore) : semaphore_(&semaphore) {}
  SemaphorePermit(SemaphorePermit&& other) noexcept : semaphore_(std::exchange(other.semaphore_, nullptr)) {}
  SemaphorePermit& operator=(SemaphorePermit&& other) noexcept;
  ~SemaphorePermit();

 private:
  AsyncSemaphore* semaphore_ = nullptr;
};

class AsyncMutex {
 public:
  Task<SemaphorePermit> lock();

 private:
  AsyncSemaphore semaphore_{1};
};

// A counter whose changes wake the tasks watching it.
class WatchCounter {
 public:
  explicit WatchCounter(std::uint64_t initial = 0) : value_(initial) {}

  std::uint64_t get();
  void set(std::uint64_t value);
  // Adds one (wrapping) and answers the new value.
  std::uint64_t increment();
  // Waits until the value differs from `seen`, then answers it.
  Task<std::uint64_t> changed(std::uint64_t seen);

 private:
  WaitQueue queue_;
  std::uint64_t value_;  // guarded by queue_
};

// Wakes waiting tasks. `notify_one` leaves a permit when nobody waits, so the next
// `notified` returns at once; `notify_waiters` wakes only those already waiting.
class Notifier {
 public:
  Task<void> notified();
  void notify_one();
  void notify_waiters();

 private:
  WaitQueue queue_;
  bool permit_ = false;  // guarded by queue_
};

}  // namespace tq::base

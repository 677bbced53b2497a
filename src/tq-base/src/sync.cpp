/*
 * Builds a semaphore, a mutex, a watched counter and a notifier for coroutines on one queue of
 * suspended tasks. A task tests the state and joins the queue under one lock, and wakers change
 * the state under that same lock, so no wake can slip in between. Tasks are resumed by a post to
 * their own executor, after the lock is released.
 */
#include "tq/base/sync.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <utility>
#include <vector>

namespace tq::base {

using boost::system::error_code;

struct WaitQueue::Waiter {
  std::move_only_function<void(error_code)> complete;
};

// `ready` runs once, under the lock, and may take what it finds, such as a permit; it must not
// call back into the queue. It is not tried again after a wake.
Task<void> WaitQueue::wait_unless(std::function<bool()> ready) {
  auto initiate = [this, ready = std::move(ready)](auto handler) {
    std::unique_lock lock(mutex_);
    auto executor = asio::get_associated_executor(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto resume = [handler = std::move(handler), slot,
                   guard = asio::make_work_guard(executor)](error_code ec) mutable {
      if (slot.is_connected()) slot.clear();
      auto target = guard.get_executor();
      asio::post(target, [handler = std::move(handler), ec]() mutable { std::move(handler)(ec); });
    };
    if (ready()) {
      lock.unlock();
      resume(error_code{});
      return;
    }
    auto waiter = std::make_shared<Waiter>(Waiter{std::move(resume)});
    waiters_.push_back(waiter);
    if (slot.is_connected()) {
      // A wake and a cancellation compete for the entry in waiters_. Whichever removes it under
      // the lock completes the task, so it resumes only once.
      slot.assign([this, weak = std::weak_ptr<Waiter>(waiter)](asio::cancellation_type) {
        std::unique_lock lock(mutex_);
        auto waiter = weak.lock();
        if (!waiter) return;
        auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
        if (found == waiters_.end()) return;  // already woken: the wake wins
        waiters_.erase(found);
        lock.unlock();
        waiter->complete(asio::error::operation_aborted);
      });
    }
  };
  co_await asio::async_initiate<decltype(asio::use_awaitable), void(error_code)>(
      std::move(initiate), asio::use_awaitable);
}

// `otherwise` runs under the lock and only when nobody waits, so a wake is either handed over or
// recorded, never both.
void WaitQueue::wake_one_or(const std::function<void()>& otherwise) {
  std::unique_lock lock(mutex_);
  if (waiters_.empty()) {
    otherwise();
    return;
  }
  auto waiter = std::move(waiters_.front());
  waiters_.pop_front();
  lock.unlock();
  waiter->complete(error_code{});
}

void WaitQueue::wake_all(const std::function<void()>& update) {
  std::unique_lock lock(mutex_);
  // Applied under the lock: a task arriving now either sees the new state or is already queued and
  // woken below.
  if (update) update();
  auto woken = std::exchange(waiters_, {});
  lock.unlock();
  for (auto& waiter : woken) waiter->complete(error_code{});
}

// With one permit, a first acquire lowers permits_ to 0 and a second waits. The release then wakes
// the second and leaves permits_ at 0, as the permit changes hands directly.
Task<void> AsyncSemaphore::acquire() {
  co_await queue_.wait_unless([this] {
    if (permits_ == 0) return false;
    --permits_;
    return true;
  });
}

bool AsyncSemaphore::try_acquire() {
  return queue_.locked([this] {
    if (permits_ == 0) return false;
    --permits_;
    return true;
  });
}

// A waiting task receives the permit directly, so a later try_acquire cannot overtake it.
void AsyncSemaphore::release() {
  queue_.wake_one_or([this] { ++permits_; });
}

SemaphorePermit& SemaphorePermit::operator=(SemaphorePermit&& other) noexcept {
  // Without this test, self-assignment would release a permit that is still held.
  if (this != &other) {
    if (semaphore_) semaphore_->release();
    semaphore_ = std::exchange(other.semaphore_, nullptr);
  }
  return *this;
}

SemaphorePermit::~SemaphorePermit() {
  if (semaphore_) semaphore_->release();
}

// The lock lasts as long as the returned permit, whose destructor releases it.
Task<SemaphorePermit> AsyncMutex::lock() {
  co_await semaphore_.acquire();
  co_return SemaphorePermit(semaphore_);
}

std::uint64_t WatchCounter::get() {
  return queue_.locked([this] { return value_; });
}

void WatchCounter::set(std::uint64_t value) {
  queue_.wake_all([this, value] { value_ = value; });
}

std::uint64_t WatchCounter::increment() {
  std::uint64_t now = 0;
  queue_.wake_all([this, &now] { now = ++value_; });
  return now;
}

Task<std::uint64_t> WatchCounter::changed(std::uint64_t seen) {
  // A wake can come from a set to the same value; wait again until it really differs.
  for (;;) {
    co_await queue_.wait_unless([this, seen] { return value_ != seen; });
    // Read afresh after the wake, so values set in quick succession may be skipped and only the
    // latest returned.
    auto now = get();
    if (now != seen) co_return now;
  }
}

Task<void> Notifier::notified() {
  co_await queue_.wait_unless([this] { return std::exchange(permit_, false); });
}

// The stored permit is a flag, not a count: two calls with nobody waiting let only one later
// notified pass at once.
void Notifier::notify_one() {
  queue_.wake_one_or([this] { permit_ = true; });
}

// Leaves no permit behind, so a task that starts waiting afterwards is not released by this call.
void Notifier::notify_waiters() { queue_.wake_all(); }

}  // namespace tq::base

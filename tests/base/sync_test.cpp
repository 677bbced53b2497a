/*
 * Exercises the coroutine mutex, semaphore, watch counter and notifier for who is woken and who
 * gets a permit. Coroutines set up a race or a wait on the runtime and return a verdict, which the
 * tests read through spawn_future. Primitives and logs are passed by reference, so whoever owns
 * them must wait for every user to finish.
 */
#include "tq/base/sync.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <vector>

#include "tq/base/deadline.hpp"
#include "tq/base/runtime.hpp"

namespace tq::base {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

Task<void> append_under_lock(AsyncMutex& mutex, std::vector<int>& log, int id) {
  auto held = co_await mutex.lock();
  log.push_back(id);
  co_await sleep_for(2ms);  // held across a wait
  log.push_back(id);
}

Task<std::vector<int>> three_tasks_share_one_mutex() {
  AsyncMutex mutex;
  std::vector<int> log;
  // The && starts all three and waits for all of them, so the references to the locals stay valid.
  co_await (append_under_lock(mutex, log, 1) && append_under_lock(mutex, log, 2) &&
            append_under_lock(mutex, log, 3));
  co_return log;
}

TEST(AsyncMutex, HoldersNeverInterleaveAcrossWaits) {
  auto log = spawn_future(three_tasks_share_one_mutex()).get();
  ASSERT_EQ(log.size(), 6u);
  // 1,1,2,2,3,3 passes and 1,2,1,2,3,3 fails; which task goes first is left open.
  for (std::size_t i = 0; i < log.size(); i += 2) EXPECT_EQ(log[i], log[i + 1]);
}

Task<bool> cancelled_wait_takes_no_permit() {
  AsyncSemaphore semaphore(0);
  // The timer wins the race; the semaphore wait is cancelled.
  if (co_await within(2ms, semaphore.acquire())) co_return false;
  semaphore.release();
  // Exactly one permit must be there. A cancelled wait still in the queue would swallow it and the
  // first try would fail.
  co_return semaphore.try_acquire() && !semaphore.try_acquire();
}

TEST(AsyncSemaphore, ACancelledWaitTakesNothing) {
  EXPECT_TRUE(spawn_future(cancelled_wait_takes_no_permit()).get());
}

Task<void> release_then_try_acquire(AsyncSemaphore& semaphore, bool& overtaken) {
  co_await sleep_for(1ms);
  semaphore.release();
  // Nothing suspends between the release and this try, so it fails only if the release has already
  // assigned the permit to the waiter.
  overtaken = semaphore.try_acquire();
}

Task<bool> released_permit_goes_to_the_waiter() {
  AsyncSemaphore semaphore(0);
  // Starts as true so that a try that never happened counts as a failure.
  bool overtaken = true;
  // The waiter is started first, and the 1 ms sleep on the other side lets it queue up before the
  // release.
  co_await (semaphore.acquire() && release_then_try_acquire(semaphore, overtaken));
  co_return !overtaken;
}

TEST(AsyncSemaphore, AReleasedPermitGoesToTheWaiterNotALaterTryAcquire) {
  EXPECT_TRUE(spawn_future(released_permit_goes_to_the_waiter()).get());
}

// Waits for a value other than 0, so an increment made before the wait began is noticed as well.
Task<std::uint64_t> wait_for_change(WatchCounter& counter) { co_return co_await counter.changed(0); }

TEST(WatchCounter, AWaiterSeesAChangeMadeFromAnotherThread) {
  WatchCounter counter;
  auto seen = spawn_future(wait_for_change(counter));
  counter.set(0);  // the same value wakes nobody for good
  EXPECT_EQ(counter.increment(), 1u);
  EXPECT_EQ(seen.get(), 1u);
}

TEST(WatchCounter, IncrementWraps) {
  WatchCounter counter(UINT64_MAX);
  EXPECT_EQ(counter.increment(), 0u);
}

Task<void> wait_notified(Notifier& notifier) { co_await notifier.notified(); }

TEST(Notifier, NotifyOneWithNobodyWaitingLeavesAPermit) {
  Notifier notifier;
  notifier.notify_one();
  // Would never return if the earlier notification had been lost.
  spawn_future(wait_notified(notifier)).get();
}

Task<bool> notify_waiters_leaves_no_permit(Notifier& notifier) {
  notifier.notify_waiters();
  // A timeout is the wanted result here: a permit left behind would let notified() finish within
  // the 5 ms.
  co_return !co_await within(5ms, notifier.notified());
}

TEST(Notifier, NotifyWaitersWakesOnlyThoseAlreadyWaiting) {
  Notifier notifier;
  EXPECT_TRUE(spawn_future(notify_waiters_leaves_no_permit(notifier)).get());
}

}  // namespace
}  // namespace tq::base

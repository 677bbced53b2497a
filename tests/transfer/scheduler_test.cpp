/*
 * Checks that a scheduler bounds how many transfers run at once by handing out slots that come
 * back when they are destroyed. try_admit answers nothing when no slot is free, while admit
 * suspends the coroutine until there is one. Copies of a scheduler draw on the same slots.
 */
#include "tq/transfer/scheduler.hpp"

#include <gtest/gtest.h>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <vector>

#include "tq/base/runtime.hpp"

namespace tq::transfer {
namespace {

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

// How many slots a scheduler hands out before it has none left.
std::size_t free_slots(const Scheduler& scheduler) {
  // The slots must be held while counting: one dropped in the loop would be free again and the
  // loop would not end. They all come back on return.
  std::vector<TransferSlot> held;
  while (auto slot = scheduler.try_admit()) held.push_back(std::move(*slot));
  return held.size();
}

TEST(Scheduler, RunsAtLeastOneTransferAndAtMostTheRequestedNumber) {
  EXPECT_EQ(free_slots(Scheduler(0)), 1u);
  EXPECT_EQ(free_slots(Scheduler(1)), 1u);
  EXPECT_EQ(free_slots(Scheduler(4)), 4u);
}

TEST(Scheduler, ASlotComesBackWhenReleasedAndCopiesShareTheSlots) {
  Scheduler scheduler(2);
  Scheduler copy = scheduler;
  auto first = scheduler.try_admit();
  ASSERT_TRUE(first);
  {
    auto second = copy.try_admit();
    ASSERT_TRUE(second);
    EXPECT_FALSE(scheduler.try_admit());
  }
  // `second` came back at the brace and `first` is still held, so one of the two is free.
  EXPECT_EQ(free_slots(copy), 1u);
}

TEST(Scheduler, ASlotOutlivesItsScheduler) {
  std::optional<TransferSlot> slot;
  {
    Scheduler scheduler(1);
    slot = scheduler.try_admit();
  }
  ASSERT_TRUE(slot);
  slot.reset();  // releases into a semaphore the scheduler no longer holds
}

Task<void> run_transfer(const Scheduler& scheduler, int& running, int& most_running) {
  // Not used again, but its lifetime is the transfer's: the slot is held until the coroutine ends.
  auto slot = co_await scheduler.admit();
  most_running = std::max(most_running, ++running);
  // Suspending with the slot held lets other transfers start; without it each could finish before
  // the next began, and no overlap would be seen.
  co_await base::sleep_for(1ms);
  --running;
}

Task<int> five_transfers_through_two_slots() {
  Scheduler scheduler(2);
  int running = 0;
  int most_running = 0;
  // && starts all five together and resumes when all are done, so the scheduler and counters in
  // this frame outlive the references to them.
  co_await (run_transfer(scheduler, running, most_running) && run_transfer(scheduler, running, most_running) &&
            run_transfer(scheduler, running, most_running) && run_transfer(scheduler, running, most_running) &&
            run_transfer(scheduler, running, most_running));
  co_return most_running;
}

TEST(Scheduler, WaitingTransfersRunOnceASlotIsFree) {
  // 1 would mean the transfers ran one by one, 3 that the limit was broken; an answer at all means
  // the three that had to wait were let in.
  EXPECT_EQ(base::spawn_future(five_transfers_through_two_slots()).get(), 2);
}

}  // namespace
}  // namespace tq::transfer

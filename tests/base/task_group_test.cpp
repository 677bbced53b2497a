/*
 * Checks the life of background tasks in a TaskGroup: when one may start, what it keeps alive, and
 * how it ends and is logged. A group needs a living owner before spawn accepts a task; each
 * running task holds that owner, while the group alone does not. The tests end their groups with
 * stop_and_wait, which cancels what still waits and returns once nothing runs, so the flags and
 * logs can be read afterwards.
 */
#include "tq/base/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "tq/base/runtime.hpp"
#include "tq/testing/log_capture.hpp"
#include "tq/testing/wait_until.hpp"

namespace tq::base {
namespace {

using namespace std::chrono_literals;

// Sleeps far longer than any test runs, then records that it was not cancelled.
Task<void> sleep_long(std::shared_ptr<std::atomic<bool>> woke) {
  co_await sleep_for(1h);
  woke->store(true);
}

TEST(TaskGroup, StoppingCancelsWaitingTasksAndLetsTheOwnerGo) {
  auto owner = std::make_shared<int>(0);
  // Observes the owner without keeping it alive.
  std::weak_ptr<int> watched = owner;
  auto woke = std::make_shared<std::atomic<bool>>(false);
  TaskGroup group;
  group.set_owner(owner);
  ASSERT_TRUE(group.spawn("first sleeper", sleep_long(woke)));
  ASSERT_TRUE(group.spawn("second sleeper", sleep_long(woke)));
  // Drops the test's own reference, so only the sleeping tasks can still hold the owner.
  owner.reset();
  EXPECT_FALSE(watched.expired()) << "a running task holds its owner";

  group.stop_and_wait();

  EXPECT_EQ(group.running(), 0u);
  // The store after the sleep was never reached, so the tasks were cancelled and did not run to
  // their end.
  EXPECT_FALSE(woke->load());
  EXPECT_TRUE(watched.expired());
}

TEST(TaskGroup, StartsNothingWithoutALiveOwnerOrOnceStopped) {
  auto woke = std::make_shared<std::atomic<bool>>(false);
  TaskGroup group;
  EXPECT_FALSE(group.spawn("unowned", sleep_long(woke)));

  auto owner = std::make_shared<int>(0);
  group.set_owner(owner);
  group.stop();
  EXPECT_FALSE(group.spawn("after stop", sleep_long(woke)));

  TaskGroup orphaned;
  // The temporary owner is gone at the end of this statement, so the group is left with an owner
  // that has expired.
  orphaned.set_owner(std::make_shared<int>(0));
  EXPECT_FALSE(orphaned.spawn("owner gone", sleep_long(woke)));
  EXPECT_EQ(group.running() + orphaned.running(), 0u);
}

Task<void> finish_at_once(std::shared_ptr<std::atomic<int>> finished) {
  finished->fetch_add(1);
  co_return;
}

TEST(TaskGroup, ATaskThatEndsByItselfLeavesTheGroup) {
  auto owner = std::make_shared<int>(0);
  auto finished = std::make_shared<std::atomic<int>>(0);
  TaskGroup group;
  group.set_owner(owner);
  ASSERT_TRUE(group.spawn("quick", finish_at_once(finished)));

  group.stop_and_wait();

  EXPECT_EQ(finished->load(), 1);
  // Only the test's reference is left, so the finished task has let go of its share.
  EXPECT_EQ(owner.use_count(), 1);
}

Task<void> spawn_sleeper(TaskGroup& group, std::shared_ptr<std::atomic<bool>> spawned) {
  auto woke = std::make_shared<std::atomic<bool>>(false);
  // Records whether the group accepted the nested task, from inside a task of the same group.
  spawned->store(group.spawn("nested sleeper", sleep_long(woke)));
  co_return;
}

TEST(TaskGroup, ATaskSpawnedOnTheRuntimeThreadMaySpawnAnotherInItsFirstStep) {
  auto owner = std::make_shared<int>(0);
  auto spawned = std::make_shared<std::atomic<bool>>(false);
  TaskGroup group;
  group.set_owner(owner);
  // A coroutine lambda reaches its captures through the closure object, so the closure is a named
  // local that outlives the coroutine.
  auto spawn_from_runtime = [&]() -> Task<void> {
    // This spawn already runs on the runtime thread, where the new task may take its first step
    // inside the call. If the group's lock were held meanwhile, the nested spawn would deadlock.
    group.spawn("spawner", spawn_sleeper(group, spawned));
    co_return;
  };
  auto started = spawn_from_runtime();
  spawn_future(std::move(started)).get();

  group.stop_and_wait();

  EXPECT_TRUE(spawned->load());
  EXPECT_EQ(group.running(), 0u);
}

using asio::experimental::awaitable_operators::operator||;

Task<void> one_wait() { co_await sleep_for(1h); }
Task<void> either_of_two_waits() { co_await (sleep_for(1h) || sleep_for(1h)); }
Task<void> any_of_three_waits() { co_await ((sleep_for(1h) || sleep_for(1h)) || sleep_for(1h)); }

TEST(TaskGroup, AStopLogsNoErrorForTheWaitsItCancelled) {
  // Waits combined with `||` whose halves are all cancelled end in asio's wrapper around the
  // first cancellation.
  const std::vector<std::pair<const char*, Task<void> (*)()>> cases = {
      {"one wait", one_wait},
      {"either of two waits", either_of_two_waits},
      {"any of three waits", any_of_three_waits},
  };
  // The table holds functions and not tasks, so each round creates its own coroutine.
  for (const auto& [name, waits] : cases) {
    SCOPED_TRACE(name);
    // Created anew for each case, so the counts below cover a single group.
    const testing::EveryTargetLogCapture log;
    TaskGroup group;
    auto owner = std::make_shared<int>(0);
    group.set_owner(owner);
    ASSERT_TRUE(group.spawn("waiter", waits()));

    group.stop_and_wait();

    EXPECT_EQ(log.lines(spdlog::level::err), std::vector<std::string>{});
    // The cancellation is still reported once, at debug level.
    EXPECT_EQ(log.lines(spdlog::level::debug, "background task cancelled").size(), 1u);
  }
}

// Fails for real at once, while the other half waits on.
Task<void> fail_beside_a_wait(std::shared_ptr<std::atomic<bool>> failed) {
  const auto fail = [](std::shared_ptr<std::atomic<bool>> failed) -> Task<void> {
    failed->store(true);
    throw std::runtime_error("the disk is on fire");
    // Never reached, but it makes the lambda a coroutine. Without it the throw would happen during
    // the call, before the two halves are combined.
    co_return;
  };
  // With asio's || a failed half does not end the wait, which goes on until a half succeeds or all
  // have ended. The fault therefore surfaces only when the stop cancels the sleep.
  co_await (fail(std::move(failed)) || sleep_for(1h));
}

TEST(TaskGroup, AFaultInAWaitThatAStopThenCancelledIsLoggedAsItself) {
  const testing::EveryTargetLogCapture log;
  auto owner = std::make_shared<int>(0);
  auto failed = std::make_shared<std::atomic<bool>>(false);
  TaskGroup group;
  group.set_owner(owner);
  ASSERT_TRUE(group.spawn("faulty", fail_beside_a_wait(failed)));
  // Makes sure the fault comes before the stop, which is the order under test.
  ASSERT_TRUE(testing::wait_until([&] { return failed->load(); }, 10s));

  group.stop_and_wait();

  const auto errors = log.lines(spdlog::level::err);
  // One line must carry both the task's name and the original message, not just the text of asio's
  // wrapper.
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors.front().find("faulty"), std::string::npos) << errors.front();
  EXPECT_NE(errors.front().find("the disk is on fire"), std::string::npos) << errors.front();
}

}  // namespace
}  // namespace tq::base

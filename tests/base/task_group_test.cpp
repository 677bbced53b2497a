#include "tq/base/task_group.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "tq/base/runtime.hpp"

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
  std::weak_ptr<int> watched = owner;
  auto woke = std::make_shared<std::atomic<bool>>(false);
  TaskGroup group;
  group.set_owner(owner);
  ASSERT_TRUE(group.spawn("first sleeper", sleep_long(woke)));
  ASSERT_TRUE(group.spawn("second sleeper", sleep_long(woke)));
  owner.reset();
  EXPECT_FALSE(watched.expired()) << "a running task holds its owner";

  group.stop_and_wait();

  EXPECT_EQ(group.running(), 0u);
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
  EXPECT_EQ(owner.use_count(), 1);
}

Task<void> spawn_sleeper(TaskGroup& group, std::shared_ptr<std::atomic<bool>> spawned) {
  auto woke = std::make_shared<std::atomic<bool>>(false);
  spawned->store(group.spawn("nested sleeper", sleep_long(woke)));
  co_return;
}

TEST(TaskGroup, ATaskSpawnedOnTheRuntimeThreadMaySpawnAnotherInItsFirstStep) {
  auto owner = std::make_shared<int>(0);
  auto spawned = std::make_shared<std::atomic<bool>>(false);
  TaskGroup group;
  group.set_owner(owner);
  auto spawn_from_runtime = [&]() -> Task<void> {
    group.spawn("spawner", spawn_sleeper(group, spawned));
    co_return;
  };
  auto started = spawn_from_runtime();
  spawn_future(std::move(started)).get();

  group.stop_and_wait();

  EXPECT_TRUE(spawned->load());
  EXPECT_EQ(group.running(), 0u);
}

}  // namespace
}  // namespace tq::base

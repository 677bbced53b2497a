#include "tq/base/runtime.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace tq::base {
namespace {

using namespace std::chrono_literals;

Task<int> answer_on_runtime(bool* ran_on_runtime) {
  *ran_on_runtime = Runtime::instance().on_runtime_thread();
  co_return 42;
}

TEST(Runtime, SpawnedTaskRunsOnTheRuntimeThreadAndDeliversItsValue) {
  bool ran_on_runtime = false;
  auto future = spawn_future(answer_on_runtime(&ran_on_runtime));
  EXPECT_EQ(future.get(), 42);
  EXPECT_TRUE(ran_on_runtime);
  EXPECT_FALSE(Runtime::instance().on_runtime_thread());
}

Task<int> throwing_task() {
  co_await sleep_for(1ms);
  throw std::runtime_error("boom");
}

TEST(Runtime, AnEscapedExceptionReachesTheFuture) {
  auto future = spawn_future(throwing_task());
  EXPECT_THROW(future.get(), std::runtime_error);
}

Task<std::pair<bool, bool>> blocking_work_leaves_the_runtime() {
  bool work_on_runtime = true;
  co_await run_blocking([&] { work_on_runtime = Runtime::instance().on_runtime_thread(); });
  co_return std::pair{work_on_runtime, Runtime::instance().on_runtime_thread()};
}

TEST(Runtime, BlockingWorkRunsOffTheRuntimeAndResumesOnIt) {
  auto [work_on_runtime, resumed_on_runtime] = spawn_future(blocking_work_leaves_the_runtime()).get();
  EXPECT_FALSE(work_on_runtime);
  EXPECT_TRUE(resumed_on_runtime);
}

Task<std::string> blocking_failure() {
  try {
    co_await run_blocking([]() -> int { throw std::invalid_argument("bad file"); });
  } catch (const std::invalid_argument& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(Runtime, AnExceptionFromBlockingWorkIsRethrownInTheCoroutine) {
  EXPECT_EQ(spawn_future(blocking_failure()).get(), "bad file");
}

Task<void> blocks_runtime_until(std::future<void> released) {
  co_await run_blocking([&] { released.wait(); });
}

Task<int> quick_task() { co_return 7; }

TEST(Runtime, BlockingWorkDoesNotStallOtherTasks) {
  std::promise<void> release;
  auto waiting = spawn_future(blocks_runtime_until(release.get_future()));
  EXPECT_EQ(spawn_future(quick_task()).get(), 7);
  release.set_value();
  waiting.get();
}

}  // namespace
}  // namespace tq::base

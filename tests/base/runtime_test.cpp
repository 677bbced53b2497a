/*
 * Checks how coroutines run on the runtime from the side of an ordinary thread. Each test hands a
 * coroutine to spawn_future and blocks on the returned future, so values and exceptions cross back
 * to the test thread there. Inside the coroutines, run_blocking sends work to the pool and a
 * BlockingLane sends it to one thread of its own, and both resume the coroutine on the runtime.
 */
#include "tq/base/runtime.hpp"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tq::base {
namespace {

using namespace std::chrono_literals;

// The pointer refers to a local of the test, which stays valid because the test blocks on the
// future before it reads the flag.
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
  // Starts as true so that a job that never ran fails the test; the lambda may capture it by
  // reference because this frame stays suspended until the job ends.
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
    // The return type is spelled out because a body that only throws would be deduced as void.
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
  // The future is a by-value parameter and so lives in the coroutine frame, which outlasts the job
  // that refers to it.
  co_await run_blocking([&] { released.wait(); });
}

Task<int> quick_task() { co_return 7; }

TEST(Runtime, BlockingWorkDoesNotStallOtherTasks) {
  std::promise<void> release;
  auto waiting = spawn_future(blocks_runtime_until(release.get_future()));
  // The first task cannot end before set_value below, so this get returns only if the runtime
  // still serves other tasks.
  EXPECT_EQ(spawn_future(quick_task()).get(), 7);
  release.set_value();
  waiting.get();
}

// The threads a lane's jobs ran on, in the order the jobs were given.
Task<std::vector<std::thread::id>> lane_threads(int jobs) {
  BlockingLane lane;
  std::vector<std::thread::id> threads;
  for (int job = 0; job < jobs; ++job) {
    // Each job is awaited before the next is given, so the ids stand in job order.
    threads.push_back(co_await lane.run([] { return std::this_thread::get_id(); }));
  }
  co_return threads;
}

TEST(Runtime, ALaneRunsEveryJobOnOneThreadOffTheCaller) {
  const auto threads = spawn_future(lane_threads(20)).get();
  ASSERT_EQ(threads.size(), 20u);
  // A set keeps one copy of equal ids: 20 jobs on one thread leave a size of 1.
  EXPECT_EQ(std::set<std::thread::id>(threads.begin(), threads.end()).size(), 1u);
  EXPECT_NE(threads.front(), std::this_thread::get_id());
}

Task<std::string> lane_failure() {
  BlockingLane lane;
  try {
    co_await lane.run([]() -> int { throw std::invalid_argument("bad page"); });
  } catch (const std::invalid_argument& e) {
    co_return e.what();
  }
  co_return "no exception";
}

TEST(Runtime, AnExceptionFromALaneJobIsRethrownInTheCoroutine) {
  EXPECT_EQ(spawn_future(lane_failure()).get(), "bad page");
}

TEST(Runtime, LanesOneAfterAnotherEachFindAThread) {
  // More lanes, one after another, than the pool has threads: each must find a free one.
  for (int lane = 0; lane < 16; ++lane) spawn_future(lane_threads(1)).get();
  std::promise<void> release;
  auto waiting = spawn_future(blocks_runtime_until(release.get_future()));
  release.set_value();
  waiting.get();
}

Task<void> lane_job(std::shared_ptr<BlockingLane> lane) {
  co_await lane->run([] {});
}

TEST(Runtime, LanesHeldAtOnceLeaveThePoolFree) {
  // More lanes held at once than the pool has threads, as by as many sync passes of one process.
  std::vector<std::shared_ptr<BlockingLane>> lanes;
  std::vector<std::future<void>> jobs;
  for (int lane = 0; lane < 8; ++lane) {
    lanes.push_back(std::make_shared<BlockingLane>());
    // The job takes its own share of the lane, while the vector keeps all eight lanes alive until
    // the pool has been tried below.
    jobs.push_back(spawn_future(lane_job(lanes.back())));
  }
  // The bounded wait turns a lane without a thread into a failure instead of a hang.
  for (auto& job : jobs) ASSERT_EQ(job.wait_for(30s), std::future_status::ready) << "a lane found no thread";

  auto pooled = spawn_future(blocking_work_leaves_the_runtime());
  ASSERT_EQ(pooled.wait_for(30s), std::future_status::ready) << "the lanes held every thread of the pool";
}

}  // namespace
}  // namespace tq::base

#include "tq/base/deadline.hpp"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include <string>

#include "tq/base/runtime.hpp"

namespace tq::base {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

// What the raced operation saw of its own wait.
enum class Seen { nothing, finished, cancelled };

// Waits `delay`, then answers "answer"; a cancelled wait is recorded and passed on.
Task<std::string> answer_after(steady_clock::duration delay, Seen& seen) {
  try {
    co_await sleep_for(delay);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) seen = Seen::cancelled;
    throw;
  }
  seen = Seen::finished;
  co_return "answer";
}

Task<void> finish_after(steady_clock::duration delay, Seen& seen) { co_await answer_after(delay, seen); }

TEST(Deadline, AnOperationThatFinishesFirstGivesItsAnswer) {
  Seen seen = Seen::nothing;
  const auto answer = spawn_future(before(steady_clock::now() + 1h, answer_after(1ms, seen))).get();
  EXPECT_EQ(answer, "answer");
  EXPECT_EQ(seen, Seen::finished);

  seen = Seen::nothing;
  EXPECT_TRUE(spawn_future(within(1h, finish_after(1ms, seen))).get());
  EXPECT_EQ(seen, Seen::finished);
}

// An operation left running would keep these tests waiting for an hour.
TEST(Deadline, ADeadlineThatComesFirstCancelsTheOperation) {
  Seen seen = Seen::nothing;
  EXPECT_EQ(spawn_future(before(steady_clock::now() + 2ms, answer_after(1h, seen))).get(), std::nullopt);
  EXPECT_EQ(seen, Seen::cancelled);

  seen = Seen::nothing;
  EXPECT_FALSE(spawn_future(within(2ms, finish_after(1h, seen))).get());
  EXPECT_EQ(seen, Seen::cancelled);
}

TEST(Deadline, ADeadlineAlreadyPassedStillCancelsAWaitingOperation) {
  Seen seen = Seen::nothing;
  EXPECT_EQ(spawn_future(before(steady_clock::now() - 1s, answer_after(1h, seen))).get(), std::nullopt);
  EXPECT_EQ(seen, Seen::cancelled);
}

}  // namespace
}  // namespace tq::base

/*
 * Checks a token bucket with times passed in by hand, in seconds. The rate is both the refill per
 * second and the capacity. A step first adds what the time since the last one has earned, then
 * takes all its bytes at once, even below zero, and answers how long the debt takes to refill. The
 * acquire tests run the same arithmetic through a coroutine.
 */
#include "tq/transfer/rate_limiter.hpp"

#include <gtest/gtest.h>

#include "tq/base/runtime.hpp"

namespace tq::transfer {
namespace {

using namespace std::chrono_literals;

TEST(RateLimiter, ZeroRateNeverWaitsAndNeverChanges) {
  RateLimiter limiter(0);
  EXPECT_EQ(limiter.capacity(), 1.0);
  EXPECT_EQ(limiter.tokens(), 1.0);
  EXPECT_EQ(limiter.step(1'000'000'000, 0.0), 0ns);
  EXPECT_EQ(limiter.step(5, 100.0), 0ns);
  EXPECT_EQ(limiter.tokens(), 1.0);
}

TEST(RateLimiter, TakesFromAFullBucketAndWaitsOffADebt) {
  RateLimiter small(10);
  EXPECT_EQ(small.capacity(), 10.0);
  EXPECT_EQ(small.step(4, 0.0), 0ns);
  EXPECT_EQ(small.tokens(), 6.0);

  RateLimiter large(10);
  // 10 - 20 leaves -10, which 10 tokens a second pay off in one second.
  EXPECT_EQ(large.step(20, 0.0), 1s);
  EXPECT_EQ(large.tokens(), -10.0);
}

TEST(RateLimiter, TheDebtCarriesIntoTheNextStep) {
  RateLimiter limiter(1'000);
  EXPECT_EQ(limiter.step(5'000, 0.0), 4s);
  // Four seconds later the debt is paid off; the next bytes start from an empty bucket.
  EXPECT_EQ(limiter.step(500, 4.0), 500ms);
  EXPECT_EQ(limiter.tokens(), -500.0);
}

TEST(RateLimiter, NeverRefillsBeyondOneSecondsWorth) {
  RateLimiter limiter(100);
  EXPECT_EQ(limiter.step(100, 0.0), 0ns);
  // A step of zero bytes only refills. A day would earn 8 640 000 tokens, but the bucket stops at
  // 100.
  EXPECT_EQ(limiter.step(0, 86'400.0), 0ns);
  EXPECT_EQ(limiter.tokens(), 100.0);
  // From the full 100, taking 150 leaves -50: half a second at this rate.
  EXPECT_EQ(limiter.step(150, 1e12), 500ms);
}

TEST(RateLimiter, RoundsTheWaitToTheNearestNanosecond) {
  EXPECT_EQ(RateLimiter(3).step(4, 0.0), 333'333'333ns);  // 1/3 s
  EXPECT_EQ(RateLimiter(3).step(5, 0.0), 666'666'667ns);  // 2/3 s
  EXPECT_EQ(RateLimiter(4).step(5, 0.0), 250ms);
}

TEST(RateLimiter, AnAbsurdWaitIsKeptAtTheLongestDuration) {
  RateLimiter limiter(1);
  // The debt is about 1.8e19 seconds, far beyond what a 64-bit count of nanoseconds can hold, so
  // the wait is capped before it could overflow.
  EXPECT_EQ(limiter.step(UINT64_MAX, 0.0), std::chrono::nanoseconds::max());
}

// The limiter is taken by reference and must outlive the coroutine; the tests see to that by
// blocking on get().
Task<double> acquire_and_read_tokens(RateLimiter& limiter, std::uint64_t bytes) {
  co_await limiter.acquire(bytes);
  co_return limiter.tokens();
}

TEST(RateLimiterAcquire, WithZeroRateReturnsAtOnce) {
  RateLimiter limiter(0);
  EXPECT_EQ(base::spawn_future(acquire_and_read_tokens(limiter, 1'000'000)).get(), 1.0);
}

TEST(RateLimiterAcquire, TakesTheBytesAndWaitsOutTheDebt) {
  // A full bucket cannot refill beyond itself, so the balance is exact: 1 000 - 1 050.
  RateLimiter limiter(1'000);
  EXPECT_EQ(base::spawn_future(acquire_and_read_tokens(limiter, 1'050)).get(), -50.0);
}

}  // namespace
}  // namespace tq::transfer

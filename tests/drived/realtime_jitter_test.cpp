// The reconnection delay spreads about a quarter either side of the back-off.

#include <gtest/gtest.h>

#include "realtime/jittered.hpp"

namespace tq::drived {
namespace {

using namespace std::chrono_literals;

std::chrono::system_clock::time_point at_nanos(std::int64_t seconds, std::int64_t nanos) {
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(seconds) + std::chrono::nanoseconds(nanos)));
}

TEST(RealtimeJitterTest, StaysWithinAQuarterOfTheDelay) {
  struct Case {
    std::chrono::milliseconds delay;
    std::int64_t nanos;
    std::chrono::milliseconds expected;
  };
  const Case cases[] = {
      {1ms, 999'999'999, 1ms},          // too short to spread
      {1000ms, 0, 750ms},               // the low end
      {1000ms, 499, 1249ms},            // the high end: 750 + 499
      {1000ms, 500, 750ms},             // the remainder wraps
      {60'000ms, 29'999, 74'999ms},     // 45 000 + 29 999
  };
  for (const auto& tested : cases) {
    EXPECT_EQ(jittered(tested.delay, at_nanos(1'700'000'000, tested.nanos)), tested.expected)
        << tested.delay.count() << " ms at " << tested.nanos << " ns";
  }
  EXPECT_EQ(jittered(1000ms, std::chrono::system_clock::time_point(-5s)), 750ms);  // before the epoch: n is 0
}

}  // namespace
}  // namespace tq::drived

#include "tq/transfer/mass_op_breaker.hpp"

#include <gtest/gtest.h>

namespace tq::transfer {
namespace {

constexpr bool kDelete = false;
constexpr bool kMove = true;
constexpr std::uint64_t kStart = 1'700'000'000'000;

// Records `count` operations of one kind, one millisecond apart from `start`; answers how many
// were refused.
int record_many(MassOpBreaker& breaker, bool is_move, int count, std::uint64_t start) {
  int refused = 0;
  for (int i = 0; i < count; ++i) refused += breaker.record(is_move, start + static_cast<std::uint64_t>(i));
  return refused;
}

TEST(MassOpBreaker, RefusesThe51stDeleteAndThe201stMoveWithinAMinute) {
  MassOpBreaker breaker;
  EXPECT_EQ(record_many(breaker, kDelete, 50, kStart), 0);
  EXPECT_TRUE(breaker.record(kDelete, kStart + 50));
  EXPECT_EQ(record_many(breaker, kMove, 200, kStart), 0);
  EXPECT_TRUE(breaker.record(kMove, kStart + 200));
}

TEST(MassOpBreaker, ATripLastsOneWindowFromTheTrippingOperation) {
  MassOpBreaker breaker;
  record_many(breaker, kDelete, 50, kStart);
  const std::uint64_t tripped = kStart + 100;
  ASSERT_TRUE(breaker.record(kDelete, tripped));
  EXPECT_TRUE(breaker.record(kDelete, tripped + 30'000));  // refused, and the trip is not moved
  EXPECT_TRUE(breaker.record(kDelete, tripped + 59'999));
  EXPECT_FALSE(breaker.record(kDelete, tripped + 60'000));
  // The new window holds only that delete: 49 more pass, the 51st trips again.
  EXPECT_EQ(record_many(breaker, kDelete, 49, tripped + 60'001), 0);
  EXPECT_TRUE(breaker.record(kDelete, tripped + 60'100));
}

TEST(MassOpBreaker, ADeleteTripNeverRefusesAMove) {
  MassOpBreaker breaker;
  record_many(breaker, kDelete, 51, kStart);
  EXPECT_FALSE(breaker.record(kMove, kStart + 60));
  EXPECT_TRUE(breaker.record(kDelete, kStart + 61));
}

TEST(MassOpBreaker, ForgetsStampsOlderThanTheWindowButCountsOneExactlyAWindowOld) {
  MassOpBreaker breaker({.delete_limit = 2, .move_limit = 2, .window_ms = 1'000});
  EXPECT_FALSE(breaker.record(kDelete, kStart));
  EXPECT_FALSE(breaker.record(kDelete, kStart + 500));
  EXPECT_TRUE(breaker.record(kDelete, kStart + 1'000));  // the first stamp is exactly one window old

  MassOpBreaker later({.delete_limit = 2, .move_limit = 2, .window_ms = 1'000});
  EXPECT_FALSE(later.record(kDelete, kStart));
  EXPECT_FALSE(later.record(kDelete, kStart + 500));
  EXPECT_FALSE(later.record(kDelete, kStart + 1'001));  // the first stamp has left the window
}

TEST(MassOpBreaker, ToleratesAClockThatGoesBackOrStartsNearZero) {
  MassOpBreaker breaker({.delete_limit = 1, .move_limit = 1, .window_ms = 1'000});
  EXPECT_FALSE(breaker.record(kMove, 10));
  EXPECT_TRUE(breaker.record(kMove, 20));
  EXPECT_TRUE(breaker.record(kMove, 5));  // earlier than the trip: still within it
  EXPECT_FALSE(breaker.record(kMove, 1'020));
}

TEST(MassOpBreaker, ResetClearsTripsAndWindows) {
  MassOpBreaker breaker;
  record_many(breaker, kDelete, 51, kStart);
  record_many(breaker, kMove, 150, kStart);
  breaker.reset();
  EXPECT_EQ(record_many(breaker, kDelete, 50, kStart + 100), 0);
  EXPECT_EQ(record_many(breaker, kMove, 200, kStart + 100), 0);
}

}  // namespace
}  // namespace tq::transfer

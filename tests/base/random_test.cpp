#include "tq/base/random.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace tq::base {
namespace {

TEST(RandomBelow, StaysBelowItsBoundAndReachesEveryValue) {
  std::set<std::uint64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    auto value = random_below(6);
    ASSERT_LT(value, 6u);
    seen.insert(value);
  }
  // Missing one of six values in 2000 fair draws has a probability below 1e-150.
  EXPECT_EQ(seen.size(), 6u);
  EXPECT_EQ(random_below(1), 0u);
  const std::uint64_t huge = (std::uint64_t{1} << 63) + 1;
  for (int i = 0; i < 100; ++i) ASSERT_LT(random_below(huge), huge);
  EXPECT_THROW(random_below(0), std::invalid_argument);
}

TEST(RandomBytes, FillsTheRequestedCount) {
  EXPECT_TRUE(random_bytes(0).empty());
  auto first = random_bytes(32);
  ASSERT_EQ(first.size(), 32u);
  EXPECT_NE(first, random_bytes(32));
}

}  // namespace
}  // namespace tq::base

#include "tq/base/ascii_text.hpp"

#include <gtest/gtest.h>

namespace tq::base {
namespace {

TEST(TrimAscii, RemovesTheGivenBytesAtBothEndsOnly) {
  EXPECT_EQ(trim_ascii(" \t\v a b \f\r\n"), "a b");
  EXPECT_EQ(trim_ascii(" \n "), "");
  EXPECT_EQ(trim_ascii(""), "");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII
  EXPECT_EQ(trim_ascii("\t 12 \n", " \t"), "12 \n");
}

}  // namespace
}  // namespace tq::base

// Short commands run without a shell, their standard output captured.

#include <gtest/gtest.h>

#include "tq/base/command_output.hpp"

namespace tq::base {
namespace {

TEST(CommandOutput, AnswersStandardOutputAndPassesArgumentsLiterally) {
  // No shell: the semicolon and the variable reach the program as they stand.
  auto output = command_output({"printf", "%s|%s\n", "a; echo b", "$HOME"});
  ASSERT_TRUE(output) << output.error().message();
  EXPECT_EQ(*output, "a; echo b|$HOME\n");
}

TEST(CommandOutput, IgnoresExitStatusAndStandardError) {
  auto output = command_output({"ls", "/no/such/folder/at/all"});
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "");
}

TEST(CommandOutput, FailsWhenTheProgramCannotStart) {
  EXPECT_FALSE(command_output({"tq-no-such-program-anywhere"}));
  EXPECT_FALSE(command_output({}));
}

}  // namespace
}  // namespace tq::base

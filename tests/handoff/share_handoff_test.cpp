/*
 * Checks the limits on how many files one share may hold, the sentence shown for a refused count,
 * and the paths derived from the group folder.
 */
#include "zarvel/handoff/share_handoff.hpp"

#include <gtest/gtest.h>

namespace zarvel::handoff {
namespace {

TEST(ShareCount, AcceptsOneToFiftyAndRefusesTheRestInOneSentence) {
  struct Case {
    std::int64_t count;
    bool accepted;
    std::optional<std::string> refusal;
  };
  // A negative count is refused without any sentence, so a missing message does not mean that the
  // count was accepted.
  const Case cases[] = {
      {0, false, "There was nothing to send."},
      {1, true, std::nullopt},
      {50, true, std::nullopt},
      {51, false, "That's 51 files. Send up to 50 at a time, or drag them onto Zarvel."},
      {1200, false, "That's 1200 files. Send up to 50 at a time, or drag them onto Zarvel."},
      {-1, false, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(accepts(c.count), c.accepted) << c.count;
    EXPECT_EQ(refusal_message(c.count), c.refusal) << c.count;
  }
}

TEST(GroupContainer, HoldsTheSpoolFolderAndTheSocket) {
  EXPECT_EQ(spool_dir("/home/ann/group"), "/home/ann/group/print-spool");
  EXPECT_EQ(socket_path("/home/ann/group"), "/home/ann/group/tqcore.sock");
}

}  // namespace
}  // namespace zarvel::handoff

// Files the service has not taken yet meet what colleagues do meanwhile: a version saved, a
// document moved out of sight or trashed, a document given the file's name. The colleague's
// change stands; the user's bytes land where the document went, or are kept aside, and no
// record is left waiting for a send that will never come.

#include <gtest/gtest.h>
#include <tq/testing/child_program.hpp>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/mount_pending_fixture.hpp"
#include "support/stalled_route.hpp"
#include "tq/base/sha256.hpp"

namespace zarvel::drive {
namespace {

using testing::MountPendingTest;

TEST_F(MountPendingTest, ASaveCutByAKillMeetsAVersionSavedMeanwhileAsAConflictAndIsKeptAside) {
  // A kill: the host waits for no send as it goes.
  unmount_wait_ = std::chrono::milliseconds(0);
  mount_smith_with_q1();
  // The completion of the save stays under way until the test lets it arrive.
  testing::StalledRoute completion;
  firm_.refuse_when([wait = completion.holder()](const tq::testing::RecordedRequest& request) {
    if (request.method == "POST" && request.path().ends_with("/complete")) wait();
    return std::optional<tq::testing::Reply>();
  });
  tq::testing::RunningChild save({.program = "timeout",
                                  .arguments = {"--kill-after=5", "30", "cp", outside_file("mine", "mine"),
                                                at("Smith/Tax/Q1.pdf")},
                                  .error_file = scratch_.file("save-err")});
  ASSERT_TRUE(eventually([&] { return !firm_.requests_for("POST", "/v1/documents/uploads/up-1/complete").empty(); }));
  remount();
  save.wait();

  drive_->set_content("d1", "theirs");
  drive_->replace_content("d1", 6, tq::base::sha256_hex("theirs"));
  completion.release();

  EXPECT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{"mine"}; }, landing))
      << "the user's bytes are kept aside";
  EXPECT_TRUE(on_the_service("Q1.pdf", "theirs")) << "the colleague's version stays";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "theirs");
  EXPECT_TRUE(eventually([&] { return kept_records() == 1 && upload_sessions() == 0; }))
      << "nothing else is left to send";
}

}  // namespace
}  // namespace zarvel::drive

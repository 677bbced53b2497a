// A new file or a save the next mount offers again while the core still sends the first
// offer's bytes, after the user wrote the file once more: the offer is the document or version
// the first one makes, with the bytes written last, not a second document nor a save refused
// as overtaken by its own first offer. A save through a temporary name that takes the place of
// such an offer follows the version it makes, and saves made so in a row land in their order.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

class MountSaveWrittenAgainTest : public testing::MountFixture {
 protected:
  // A save as editors make it: the bytes written under a temporary name, renamed over Q1.pdf.
  bool save_through_a_temporary_name(const std::string& bytes) {
    return run({"sh", "-c", "cd \"$1\" && printf \"$2\" > .tmp && mv .tmp Q1.pdf", "sh", at("Smith/Tax"), bytes})
        .succeeded();
  }

  // Every upload's bytes wait inside the fake until `uploads` is released; the flag tells that
  // some have arrived.
  std::shared_ptr<std::atomic<bool>> hold_uploads(const testing::StalledRoute& uploads) {
    const auto posted = std::make_shared<std::atomic<bool>>(false);
    documents_.on_file_bytes([posted, hold = uploads.holder()](std::string_view, std::uint64_t) {
      *posted = true;
      hold();
    });
    return posted;
  }
};

TEST_F(MountSaveWrittenAgainTest, LandsOnceWithTheLastBytes) {
  // The unmount cuts the wait for the first offer, which the core goes on sending.
  unmount_wait_ = std::chrono::milliseconds(0);
  mount_smith_with_q1();
  const struct {
    std::string what;
    std::string name;
  } cases[] = {
      {"a creation offered again", "new.bin"},
      {"a save offered again", "Q1.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = at("Smith/Tax/" + c.name);
    testing::StalledRoute first_post;
    const auto posted = hold_uploads(first_post);
    tq::testing::RunningChild first({.program = "cp",
                                     .arguments = {outside_file("first-" + c.name, "first"), path},
                                     .error_file = scratch_.file("first-err-" + c.name)});
    ASSERT_TRUE(eventually([&] { return posted->load(); })) << "the first offer's bytes are on their way";
    tq::testing::RunningChild again({.program = "sh",
                                     .arguments = {"-c", "printf last > \"$1\"", "sh", path},
                                     .error_file = scratch_.file("again-err-" + c.name)});
    // Closed, not only written: bytes an unmount finds still open may be half a save, and stay.
    ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with("\"closed\":true"), "last") == 1; }))
        << "the bytes written again are kept to be sent";

    remount();
    first.wait();
    again.wait();
    first_post.release();

    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, "last"); }, std::chrono::seconds(30)))
        << "the bytes written last reach the service";
    EXPECT_TRUE(eventually([&] { return kept_with("").empty(); })) << "nothing is kept aside";
    documents_.on_file_bytes({});
  }
  EXPECT_EQ(drive_->items_of("smith").size(), 3u) << "the folder and two documents";
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "new.bin"}));
}

TEST_F(MountSaveWrittenAgainTest, ASaveThroughATemporaryNameFollowsTheSaveItTookThePlaceOfAcrossAKill) {
  // The unmount cuts the wait for the first save, which the core goes on sending; programs
  // rename their temporary files within the hold.
  unmount_wait_ = std::chrono::milliseconds(0);
  creation_hold_ = std::chrono::seconds(2);
  mount_smith_with_q1();
  const struct {
    std::string what;
    bool saved_again_before_the_kill;
  } cases[] = {
      {"saved again while the first save is sent, then killed", true},
      {"killed, then saved again while the next mount sends the first save again", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto first = "first " + c.what;
    const auto last = "last " + c.what;
    testing::StalledRoute first_post;
    const auto posted = hold_uploads(first_post);
    ASSERT_TRUE(save_through_a_temporary_name(first));
    ASSERT_TRUE(eventually([&] { return posted->load(); })) << "the first save's bytes are on their way";

    if (c.saved_again_before_the_kill) {
      ASSERT_TRUE(save_through_a_temporary_name(last));
    }
    remount();
    if (!c.saved_again_before_the_kill) {
      ASSERT_TRUE(save_through_a_temporary_name(last));
    }
    first_post.release();

    EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", last); }, std::chrono::seconds(30)))
        << "the last save reaches the service";
    EXPECT_TRUE(eventually([&] { return kept_with("").empty(); })) << "nothing is kept aside";
    documents_.on_file_bytes({});
    const auto document = drive_->item("d1");
    ASSERT_TRUE(document) << "the document keeps its id";
    EXPECT_EQ(document->sha256, tq::base::sha256_hex(last));
    EXPECT_EQ(drive_->items_of("smith").size(), 2u) << "the folder and one document";
    EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), last);
  }
}

TEST_F(MountSaveWrittenAgainTest, SavesThroughTemporaryNamesInARowLandInTheirOrder) {
  // Each save takes the place of the one before while the first is in flight.
  unmount_wait_ = std::chrono::milliseconds(0);
  creation_hold_ = std::chrono::seconds(2);
  mount_smith_with_q1();
  const struct {
    std::string what;
    bool killed;
  } cases[] = {
      {"the first answered in this mount", false},
      {"killed while the first is sent, which the next mount sends again", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto last = "third " + c.what;
    testing::StalledRoute uploads;
    const auto posted = hold_uploads(uploads);
    ASSERT_TRUE(save_through_a_temporary_name("first " + c.what));
    ASSERT_TRUE(eventually([&] { return posted->load(); })) << "the first save's bytes are on their way";
    ASSERT_TRUE(save_through_a_temporary_name("second " + c.what));
    ASSERT_TRUE(save_through_a_temporary_name(last));
    // Sent now, the third save would race the first, and either might land last.
    EXPECT_EQ(kept_with("\"follows\""), std::vector<std::string>{last})
        << "the third save waits for the first, as the second it replaced did";
    if (c.killed) remount();
    uploads.release();

    // Sent once the first is answered, not at some later retry.
    EXPECT_TRUE(eventually([&] { return kept_with("").empty(); }, std::chrono::seconds(5))) << "every save is sent";
    documents_.on_file_bytes({});
    const auto document = drive_->item("d1");
    ASSERT_TRUE(document) << "the document keeps its id";
    EXPECT_EQ(document->sha256, tq::base::sha256_hex(last)) << "the last save is the document's last version";
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), last);
  }
}

}  // namespace
}  // namespace zarvel::drive

// A new file or a save the next mount offers again while the core still sends the first
// offer's bytes, after the user wrote the file once more: the offer is the document or version
// the first one makes, with the bytes written last, not a second document nor a save refused
// as overtaken by its own first offer.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

class MountSaveWrittenAgainTest : public testing::MountFixture {};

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
    const auto posted = std::make_shared<std::atomic<bool>>(false);
    documents_.on_file_bytes([posted, hold = first_post.holder()](std::string_view, std::uint64_t) {
      *posted = true;
      hold();
    });
    tq::testing::RunningChild first({.program = "cp",
                                     .arguments = {outside_file("first-" + c.name, "first"), path},
                                     .error_file = scratch_.file("first-err-" + c.name)});
    ASSERT_TRUE(eventually([&] { return posted->load(); })) << "the first offer's bytes are on their way";
    tq::testing::RunningChild again({.program = "sh",
                                     .arguments = {"-c", "printf last > \"$1\"", "sh", path},
                                     .error_file = scratch_.file("again-err-" + c.name)});
    ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with(""), "last") == 1; }))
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

}  // namespace
}  // namespace zarvel::drive

// A file written again after a remount while the mount still sends the bytes it read back
// for it: the writer's close reports success only once its own bytes are on the service, as
// any close does, not while the earlier bytes are still on their way.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <tq/testing/fake_documents.hpp>

#include "support/mount_pending_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

using testing::MountPendingTest;

TEST_F(MountPendingTest, ACloseWhileTheBytesReadBackAreSentReportsSuccessOnceItsOwnBytesLand) {
  mount_smith_with_q1();
  const struct {
    std::string what;
    std::string name;
  } cases[] = {
      {"a save read back", "Q1.pdf"},
      {"a creation read back", "new.bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = at("Smith/Tax/" + c.name);
    uploads_refused(429);
    ASSERT_FALSE(run({"cp", outside_file("first-" + c.name, "first"), path}).succeeded());

    testing::StalledRoute read_back_send;
    const auto posted = std::make_shared<std::atomic<bool>>(false);
    documents_.on_file_bytes([posted, hold = read_back_send.holder()](std::string_view, std::uint64_t) {
      *posted = true;
      hold();
    });
    service_is_back();
    remount();
    ASSERT_TRUE(eventually([&] { return posted->load(); })) << "the bytes read back are on their way";

    tq::testing::RunningChild writer({.program = "sh",
                                      .arguments = {"-c", "printf last > \"$1\"", "sh", path},
                                      .error_file = scratch_.file("writer-err-" + c.name)});
    ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with(""), "last") == 1; }))
        << "the bytes written again are kept to be sent";
    read_back_send.release();
    const auto closed = writer.wait();

    ASSERT_TRUE(closed.succeeded()) << closed.err;
    EXPECT_TRUE(on_the_service(c.name, "last")) << "the close reported success with the service holding other bytes";
    EXPECT_TRUE(eventually([&] { return kept_records() == 0; })) << "nothing is left pending";
    documents_.on_file_bytes({});
  }
  EXPECT_EQ(drive_->items_of("smith").size(), 3u) << "the folder and two documents";
}

}  // namespace
}  // namespace zarvel::drive

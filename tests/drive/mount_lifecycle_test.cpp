// Mounting and unmounting the Drive: a clean unmount from inside or outside, and a stale
// mount of a killed host cleared at the next start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tq/testing/fake_documents.hpp>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

using MountLifecycleTest = testing::MountFixture;

// Whether something other than the folder's parent's file system is mounted at `folder`,
// told by the kernel's table of this process's mounts.
bool is_mount_point(const std::filesystem::path& folder) {
  // The kernel's table has one line for each mount, so the answer comes from there and not from
  // what the folder seems to hold.
  std::ifstream table("/proc/self/mountinfo");
  // The spaces on both sides make the whole field match: a mount at /tmp/drive2 does not count as
  // one at /tmp/drive.
  const auto wanted = " " + std::filesystem::weakly_canonical(folder).string() + " ";
  for (std::string line; std::getline(table, line);) {
    if (line.find(wanted) != std::string::npos) return true;
  }
  return false;
}

TEST_F(MountLifecycleTest, UnmountLeavesAnEmptyFolderAndWaitReturns) {
  two_clients();
  mount();
  ASSERT_TRUE(is_mount_point(drive()));
  ASSERT_EQ(ls(""), (std::vector<std::string>{"Jones", "Smith"}));

  host_->unmount();
  // A second unmount must do no harm.
  host_->unmount();

  EXPECT_FALSE(is_mount_point(drive()));
  // With the mount gone this looks at the plain folder underneath, which must hold nothing of the
  // Drive.
  EXPECT_TRUE(std::filesystem::is_empty(drive()));
  // The wait starts only after the unmount, so it must notice an end that has already happened. It
  // runs on another thread to give it a time limit.
  auto waited = std::async(std::launch::async, [this] { host_->wait(); });
  EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST_F(MountLifecycleTest, UnmountDoesNotWaitForAProgramStillInsideTheDrive) {
  two_clients();
  mount();
  ASSERT_EQ(ls("Smith"), (std::vector<std::string>{"Tax"}));
  // A shell left standing in a folder of the Drive, as a person's terminal would be.
  tq::testing::RunningChild inside({.program = "sh",
                                    .arguments = {"-c", "cd \"$1\" && echo inside && exec sleep 5", "sh", at("Smith/Tax")},
                                    .output_file = scratch_.file("inside-out"),
                                    .error_file = scratch_.file("inside-err")});
  // The shell echoes only after its cd succeeded, so this text proves that it stands inside the
  // Drive before the unmount begins.
  ASSERT_TRUE(eventually([this] { return tq::testing::read_file(scratch_.file("inside-out")) == "inside\n"; }));

  auto unmounted = std::async(std::launch::async, [this] { host_->unmount(); });

  // The program inside sleeps for 5 seconds, so an unmount done within 3 cannot have waited for it
  // to leave.
  ASSERT_EQ(unmounted.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_FALSE(is_mount_point(drive()));
  EXPECT_TRUE(inside.wait().succeeded()) << "the program inside carries on";
}

TEST_F(MountLifecycleTest, UnmountEndsWithinItsWaitWhileTheServiceHoldsAnUploadAndADownload) {
  drive_->serve_uploads_of(documents_);
  drive_->add_client({.id = "smith", .name = "Smith"});
  drive_->add_item(folder("f1", "smith", "Tax"));
  add_document("d1", "smith", "Q1.pdf", "abc", "f1");
  unmount_wait_ = std::chrono::seconds(1);
  mount();
  ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  testing::StalledRoute stalled;
  firm_.handle("GET", "/v1/documents/d1/content", stalled.handler(tq::testing::Reply::json(503, "{}")));
  // Holds the upload while its bytes arrive, with the same stall that holds the download, so one
  // release() frees both.
  documents_.on_file_bytes([hold = stalled.holder()](std::string_view, std::uint64_t) { hold(); });
  const auto started = [this](const std::string& name, std::vector<std::string> command) {
    // Puts the limits before the command, giving for the reader: timeout --kill-after=5 60 cat and
    // the path. A program still stuck after 60 seconds then ends with status 124.
    command.insert(command.begin(), {"--kill-after=5", "60"});
    return std::make_unique<tq::testing::RunningChild>(
        tq::testing::ChildProgram{.program = "timeout",
                                  .arguments = std::move(command),
                                  .output_file = scratch_.file(name + "-out"),
                                  .error_file = scratch_.file(name + "-err")});
  };
  const auto reader = started("reader", {"cat", at("Smith/Tax/Q1.pdf")});
  const auto writer = started("writer", {"cp", outside_file("W2.pdf", "w2"), at("Smith/Tax/W2.pdf")});
  // Unmounting before both requests have reached the service would test an idle host.
  ASSERT_TRUE(eventually([&] { return downloads_of("d1") > 0 && !documents_.sessions().empty(); }))
      << "both wait for the service";

  ::testing::internal::CaptureStderr();
  auto unmounted = std::async(std::launch::async, [this] { host_->unmount(); });
  // The host may take its own wait of 1 second, and 3 more are allowed for the rest, so 4 in all.
  // The result is noted before the release, which would let even an unbounded unmount finish.
  const bool bounded = unmounted.wait_for(unmount_wait_ + std::chrono::seconds(3)) == std::future_status::ready;
  stalled.release();
  unmounted.wait();
  const auto log = ::testing::internal::GetCapturedStderr();

  EXPECT_TRUE(bounded) << "unmounting waited for the service past its own wait";
  EXPECT_THAT(log, ::testing::HasSubstr("dropped the download of \"Q1.pdf\""));
  // The unsent file is logged with a place on the same line, so a person can find the bytes that
  // are still to be sent.
  EXPECT_THAT(log, ::testing::ContainsRegex("W2\\.pdf at [^\n]*, to be sent"));
  for (auto* command : {reader.get(), writer.get()}) {
    const auto outcome = command->wait();
    // Both programs must get an error from the unmount, not success for bytes that never came or
    // were never sent.
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_NE(outcome.status(), 124) << "a program was left waiting";
  }
}

TEST_F(MountLifecycleTest, AnUnmountFromOutsideEndsTheWait) {
  two_clients();
  mount();
  // Here the wait is already running when the mount ends, and the host's own unmount() is not
  // called before it returns.
  auto waited = std::async(std::launch::async, [this] { host_->wait(); });

  output_of({"fusermount3", "-u", drive().string()});

  EXPECT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FALSE(is_mount_point(drive()));
}

TEST_F(MountLifecycleTest, AStaleMountOfAKilledHostIsClearedAtTheNextMount) {
  two_clients();
  std::filesystem::create_directories(drive());
  EXPECT_TRUE(fp::clear_stale_mount(drive())) << "nothing stale: usable as it is";
  ASSERT_TRUE(testing::leave_stale_mount(drive()));
  struct stat status {};
  // Confirms the starting point: a FUSE mount whose serving process is gone answers ENOTCONN, so
  // the folder cannot be used as it stands.
  ASSERT_NE(::stat(drive().c_str(), &status), 0);
  ASSERT_EQ(errno, ENOTCONN);

  // Nothing clears the dead mount between the check above and this call, so mounting has to do it.
  mount();

  EXPECT_EQ(ls(""), (std::vector<std::string>{"Jones", "Smith"}));
}

TEST_F(MountLifecycleTest, ClearStaleMountUnmountsADeadMount) {
  std::filesystem::create_directories(drive());
  ASSERT_TRUE(testing::leave_stale_mount(drive()));

  // Called directly, with no host started, so the folder must come back as a plain one and not
  // under a new mount.
  EXPECT_TRUE(fp::clear_stale_mount(drive()));

  EXPECT_FALSE(is_mount_point(drive()));
  EXPECT_TRUE(std::filesystem::is_empty(drive()));
}

}  // namespace
}  // namespace zarvel::drive

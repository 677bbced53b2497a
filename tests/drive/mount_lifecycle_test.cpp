// Mounting and unmounting the Drive: a clean unmount from inside or outside, and a stale
// mount of a killed host cleared at the next start.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

using MountLifecycleTest = testing::MountFixture;

// Whether something other than the folder's parent's file system is mounted at `folder`,
// told by the kernel's table of this process's mounts.
bool is_mount_point(const std::filesystem::path& folder) {
  std::ifstream table("/proc/self/mountinfo");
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
  host_->unmount();

  EXPECT_FALSE(is_mount_point(drive()));
  EXPECT_TRUE(std::filesystem::is_empty(drive()));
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
  ASSERT_TRUE(eventually([this] { return tq::testing::read_file(scratch_.file("inside-out")) == "inside\n"; }));

  auto unmounted = std::async(std::launch::async, [this] { host_->unmount(); });

  ASSERT_EQ(unmounted.wait_for(std::chrono::seconds(3)), std::future_status::ready);
  EXPECT_FALSE(is_mount_point(drive()));
  EXPECT_TRUE(inside.wait().succeeded()) << "the program inside carries on";
}

TEST_F(MountLifecycleTest, AnUnmountFromOutsideEndsTheWait) {
  two_clients();
  mount();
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
  ASSERT_NE(::stat(drive().c_str(), &status), 0);
  ASSERT_EQ(errno, ENOTCONN);

  mount();

  EXPECT_EQ(ls(""), (std::vector<std::string>{"Jones", "Smith"}));
}

TEST_F(MountLifecycleTest, ClearStaleMountUnmountsADeadMount) {
  std::filesystem::create_directories(drive());
  ASSERT_TRUE(testing::leave_stale_mount(drive()));

  EXPECT_TRUE(fp::clear_stale_mount(drive()));

  EXPECT_FALSE(is_mount_point(drive()));
  EXPECT_TRUE(std::filesystem::is_empty(drive()));
}

}  // namespace
}  // namespace zarvel::drive

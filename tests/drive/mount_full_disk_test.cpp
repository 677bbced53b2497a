// The mounted Drive over a replica whose disk is full: a write the host cannot keep fails with
// the disk's errno, at write or at close, and nothing is sent that was not kept and closed.
// The disk is a real small tmpfs mounted over the replica folder for the test.

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

class MountFullDiskTest : public testing::MountFixture {
 protected:
  void SetUp() override {
    MountFixture::SetUp();
    if (IsSkipped()) return;
    std::filesystem::create_directories(replica());
    if (::mount("zarvel-test-replica", replica().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0700") != 0) {
      GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    small_disk_ = true;
  }

  void TearDown() override {
    MountFixture::TearDown();
    if (small_disk_) ::umount2(replica().c_str(), MNT_DETACH);
  }

  // Smith: Tax/Q1.pdf (d1), its bytes fetched into the replica.
  void ready() {
    smith_with_tax_folder();
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    mount();
    ASSERT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  }

  // Fills the replica's disk to its last byte.
  void fill_disk() const {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
  }
  void free_disk() const { std::filesystem::remove(filler()); }
  std::filesystem::path filler() const { return replica() / "filler"; }

  void uploads_refused(int status) {
    for (const auto& path : upload_routes) firm_.always("POST", path, tq::testing::Reply::json(status, "{}"));
  }
  void service_is_back() {
    for (const auto& path : upload_routes) firm_.unscript("POST", path);
  }

  const std::vector<std::string> upload_routes{"/v1/documents/uploads", "/v1/documents/d1/content-versions"};
  bool small_disk_ = false;
};

TEST_F(MountFullDiskTest, AWriteTheHostCannotKeepFailsWithTheDisksErrno) {
  struct Case {
    std::string what;
    std::vector<std::string> command;
  };
  ready();
  const auto written_in_place = outside_file("XYZ", "XYZ");
  const std::vector<Case> cases{
      {"a new file", {"cp", outside_file("New.pdf", "new"), at("Smith/Tax/New.pdf")}},
      {"a document rewritten", {"sh", "-c", "printf new > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")}},
      {"a document written over in place",
       {"dd", "if=" + written_in_place, "of=" + at("Smith/Tax/Q1.pdf"), "conv=notrunc", "status=none"}},
  };
  // A send that fails keeps the bytes only where the host recorded them.
  uploads_refused(503);
  fill_disk();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = run(c.command);
    EXPECT_FALSE(outcome.succeeded());
    EXPECT_NE(outcome.err.find(std::strerror(ENOSPC)), std::string::npos) << outcome.err;
  }

  free_disk();
  service_is_back();
  remount();
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  EXPECT_TRUE(on_the_service("Q1.pdf", "abc"));
  EXPECT_FALSE(item_named("smith", "New.pdf"));
  EXPECT_TRUE(kept_with("").empty()) << "no write was accepted";
}

TEST_F(MountFullDiskTest, ACloseTheHostCannotRecordFailsWithTheDisksErrnoAndSendsNothing) {
  ready();
  const auto feed = scratch_.file("feed");
  ASSERT_EQ(::mkfifo(feed.c_str(), 0600), 0) << std::strerror(errno);
  // dd writes what it reads at once, and reports a failed close.
  tq::testing::RunningChild writer({.program = "dd",
                                    .arguments = {"if=" + feed.string(), "of=" + at("Smith/Tax/Q1.pdf"), "bs=512",
                                                  "conv=notrunc", "status=none"},
                                    .error_file = scratch_.file("writer-err")});
  {
    std::ofstream into(feed);
    into << "par" << std::flush;
    ASSERT_TRUE(eventually([&] { return tq::testing::read_file(at("Smith/Tax/Q1.pdf")) == "par"; }));
    fill_disk();
  }
  const auto closed = writer.wait();

  EXPECT_FALSE(closed.succeeded());
  EXPECT_NE(closed.err.find(std::strerror(ENOSPC)), std::string::npos) << closed.err;
  free_disk();
  remount();
  EXPECT_TRUE(on_the_service("Q1.pdf", "abc")) << "never closed, so never sent";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  EXPECT_EQ(kept_with("\"closed\":false"), std::vector<std::string>{"par"}) << "kept, for the person to find";
}

}  // namespace
}  // namespace zarvel::drive

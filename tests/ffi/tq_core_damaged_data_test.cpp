// A damaged data folder, as the host meets it: whatever stands where the core keeps its small
// state files, creating the core and its calls answer values, never abort or hang.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;

class TqCoreDamagedDataTest : public tq::testing::TqCoreFixture,
                              public ::testing::WithParamInterface<std::string> {
 protected:
  std::shared_ptr<tq::TqCore> make_core() {
    return tq::testing::make_test_core(firm_.base_url(), firm_.base_url(), dir_.path());
  }

  // What stands in the file's place.
  void damage(const fs::path& file, const std::string& kind) {
    if (kind == "folder") {
      fs::create_directories(file / "inside");
    } else if (kind == "fifo") {
      ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    } else if (kind == "device") {
      fs::create_symlink("/dev/zero", file);
    } else if (kind == "huge") {
      std::ofstream out(file, std::ios::binary);
      out << R"({"deviceId":")" << std::string(8 << 20, 'a') << R"("})";
    }
  }
};

TEST_P(TqCoreDamagedDataTest, StateFilesThatAreNotSmallRegularFilesReadAsUnreadable) {
  damage(dir_.file("device.json"), GetParam());
  damage(dir_.file("identity.json"), GetParam());

  auto core = make_core();

  ASSERT_TRUE(core);
  EXPECT_EQ(core->device_info().device_id, std::nullopt);
  EXPECT_EQ(core->retry_enroll().get().error().kind(), tq::FfiError::Kind::NotRegistered);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TqCoreDamagedDataTest, ::testing::Values("folder", "fifo", "device", "huge"));

}  // namespace

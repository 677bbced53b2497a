/*
 * Checks how the data folder is chosen from XDG_DATA_HOME and HOME, and where app group containers
 * are looked for below it, with the folders placed in a temporary one.
 */
#include "tq/platform/user_folders.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>
#include <stdlib.h>


namespace tq::platform {
namespace {

namespace fs = std::filesystem;

// Each test runs in a process of its own, so changing the environment here touches no other.
class UserFoldersTest : public ::testing::Test {
 protected:
  // Gives each test the same start: HOME lies inside the temporary folder, and no XDG_DATA_HOME is
  // inherited from the session.
  void SetUp() override {
    ::setenv("HOME", (temp_.path() / "home").c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");
  }
  tq::testing::TempFolder temp_;
};

TEST_F(UserFoldersTest, DataFolderComesFromXdgDataHomeOrElseHome) {
  EXPECT_EQ(user_data_folder(), temp_.path() / "home" / ".local" / "share");
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  EXPECT_EQ(user_data_folder(), temp_.path() / "home" / ".local" / "share") << "a relative path is ignored";
  ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
  EXPECT_EQ(user_data_folder(), temp_.path() / "data");
  EXPECT_EQ(application_support_folder(), temp_.path() / "data");
}

TEST_F(UserFoldersTest, AppGroupContainerExistsOnlyOnceTheAppMadeIt) {
  ::setenv("XDG_DATA_HOME", (temp_.path() / "data").c_str(), 1);
  // The lookup must not create the folder: it finds nothing until create_directories below has
  // made it.
  EXPECT_FALSE(app_group_container("group.com.example"));
  auto container = temp_.path() / "data" / "group-containers" / "group.com.example";
  fs::create_directories(container);
  EXPECT_EQ(app_group_container("group.com.example"), container);
}

}  // namespace
}  // namespace tq::platform

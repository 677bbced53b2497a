/*
 * Drives the library's public entry point, TqCore::create, against real folders: one successful
 * start and two refusals of different kinds. Each test begins with the same valid configuration
 * and changes at most one thing, so a failure points to that change.
 */
#include <tq/ffi.hpp>

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

using tq::testing::TempFolder;

tq::TqConfig single_firm_config(const fs::path& data_dir) {
  return tq::TqConfig{
      .api_base_url = "https://api.example.com",
      .oidc_issuer = "https://auth.example.com",
      .oidc_client_id = "desktop",
      .data_dir = data_dir.string(),
  };
}

// The mask drops the file type bits and keeps only permissions. A failed stat is recorded as a
// test failure and the zeroed struct yields mode 0.
unsigned mode_of(const fs::path& path) {
  struct stat info{};
  EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(TqCore, BuildsItsPrivateDataAndCacheFolders) {
  TempFolder temp;
  auto data_dir = temp.path() / "nested" / "data";

  auto core = tq::TqCore::create(single_firm_config(data_dir));

  ASSERT_TRUE(core.has_value()) << core.error().to_string();
  EXPECT_EQ((*core)->core_version(), "0.7.8");
  EXPECT_EQ(mode_of(data_dir), 0700u);
  EXPECT_EQ(mode_of(data_dir / "cache"), 0700u);
}

TEST(TqCore, ARefusedFirmBindingIsRejectedBeforeAnythingIsCreated) {
  TempFolder temp;
  auto config = single_firm_config(temp.path() / "data");
  // A domain without its slug is refused, and the absent data folder below proves that the check
  // ran before any folder was made.
  config.firm_domain = "fleet.example";

  auto core = tq::TqCore::create(config);

  ASSERT_FALSE(core.has_value());
  EXPECT_EQ(core.error().kind(), tq::FfiError::Kind::Rejected);
  EXPECT_EQ(core.error().to_string(), "firm_domain was given without firm_slug");
  EXPECT_FALSE(fs::exists(temp.path() / "data"));
}

TEST(TqCore, ADataFolderBelowAFileFailsConstruction) {
  TempFolder temp;
  std::ofstream(temp.path() / "file") << "not a folder";

  auto core = tq::TqCore::create(single_firm_config(temp.path() / "file" / "data"));

  ASSERT_FALSE(core.has_value());
  EXPECT_EQ(core.error().kind(), tq::FfiError::Kind::Failed);
  EXPECT_FALSE(core.error().to_string().empty());
}

TEST(TqCore, IssuerMovedMessageIsTheSentenceHostsCompareWith) {
  auto message = tq::issuer_moved_message();
  EXPECT_EQ(message, "Your firm\u2019s sign-in address has changed. Sign in again.");
  // The sentence has 55 characters, but its curly apostrophe takes three bytes in UTF-8, which
  // makes 57.
  EXPECT_EQ(message.size(), 57u);
}

}  // namespace

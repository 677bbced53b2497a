/*
 * Exercises the print spool on a real file system: creating its folder, then copying a document
 * into it. A copy is first written under the final name plus ".part" and takes the final name only
 * once it is complete. The tests follow that order through success, a name already taken and a
 * source that cannot be used.
 */
#include "zarvel/handoff/spool_file.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>
#include <sys/stat.h>

#include "zarvel/handoff/intake_error.hpp"

namespace zarvel::handoff {
namespace {

namespace fs = std::filesystem;
using tq::testing::names_in;
using tq::testing::read_file;
using tq::testing::TempFolder;
using tq::testing::write_file;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(CreateSpoolFolder, CreatesMissingFoldersPrivateAndLeavesExistingOnesAlone) {
  TempFolder temp;
  fs::create_directory(temp.path() / "shared");
  // A mode other than owner-only, so that the later check would notice if the existing folder had
  // been tightened.
  fs::permissions(temp.path() / "shared", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  auto spool = temp.path() / "shared" / "app" / "print-spool";

  ASSERT_TRUE(create_spool_folder(spool));
  // The folder created on the way must be private as well, not just the last one.
  EXPECT_EQ(mode_of(temp.path() / "shared" / "app"), fs::perms::owner_all);
  EXPECT_EQ(mode_of(spool), fs::perms::owner_all);
  EXPECT_EQ(mode_of(temp.path() / "shared"), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_TRUE(create_spool_folder(spool)) << "an existing folder is fine";
}

TEST(CreateSpoolFolder, FailsWhereAFileStandsInTheWay) {
  TempFolder temp;
  write_file(temp.path() / "print-spool", "not a folder");
  EXPECT_FALSE(create_spool_folder(temp.path() / "print-spool"));
  // Here the file stands in place of a parent folder, so creation fails one level higher up.
  EXPECT_FALSE(create_spool_folder(temp.path() / "print-spool" / "below"));
}

TEST(SpoolFile, CopiesIntoAPrivateFileUnderTheFinalName) {
  TempFolder temp;
  ::umask(022);
  write_file(temp.path() / "source.pdf", "%PDF-1.7 bytes");
  // A leftover part file must neither stop the new copy nor leave any of its text in the result.
  write_file(temp.path() / "final.pdf.part", "remnant of an earlier failed copy");

  ASSERT_TRUE(spool_file(temp.path() / "source.pdf", temp.path() / "final.pdf"));
  EXPECT_EQ(read_file(temp.path() / "final.pdf"), "%PDF-1.7 bytes");
  // With the umask of 022 set above, a file created with default permissions would be readable by
  // group and others, so owner-only access has to be asked for explicitly.
  EXPECT_EQ(mode_of(temp.path() / "final.pdf"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(names_in(temp.path()), (std::vector<std::string>{"final.pdf", "source.pdf"}));
}

TEST(SpoolFile, NeverReplacesAFileAlreadyUnderTheFinalName) {
  TempFolder temp;
  write_file(temp.path() / "source.pdf", "new");
  write_file(temp.path() / "final.pdf", "the app's file");

  auto spooled = spool_file(temp.path() / "source.pdf", temp.path() / "final.pdf");
  ASSERT_FALSE(spooled);
  // The clash surfaces only when the finished copy is to take its final name, which is why the
  // part file checked below exists by then.
  EXPECT_EQ(spooled.error(), std::errc::file_exists);
  EXPECT_EQ(read_file(temp.path() / "final.pdf"), "the app's file");
  EXPECT_TRUE(fs::exists(temp.path() / "final.pdf.part")) << "the remnant is the caller's to keep or remove";
}

TEST(SpoolFile, TakesOnlyARegularFileAsTheSource) {
  TempFolder temp;
  fs::create_directory(temp.path() / "folder");
  // A plain open of a pipe without a writer would block, so a source like this has to be refused
  // without waiting on it.
  ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
  struct Case {
    std::string source;
    std::error_code error;
  };
  const Case cases[] = {
      {"missing.pdf", std::make_error_code(std::errc::no_such_file_or_directory)},
      {"folder", make_error_code(IntakeErrc::not_a_regular_file)},
      {"fifo", make_error_code(IntakeErrc::not_a_regular_file)},
  };
  for (const auto& c : cases) {
    auto spooled = spool_file(temp.path() / c.source, temp.path() / "final.pdf");
    ASSERT_FALSE(spooled) << c.source;
    EXPECT_EQ(spooled.error(), c.error) << c.source;
    // An unusable source is refused before the part file is created, so unlike after a name clash
    // the caller has nothing to clean up.
    EXPECT_FALSE(fs::exists(temp.path() / "final.pdf.part")) << c.source;
  }
}

}  // namespace
}  // namespace zarvel::handoff

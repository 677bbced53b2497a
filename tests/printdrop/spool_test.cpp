/*
 * Checks how a spooled print is named and how its PDF reaches the spool folder. Time and random
 * part are passed in as arguments, so the tests can state exact file names and force two prints to
 * clash. A successful call returns the final path; a failed one returns nothing and prints its
 * reason to stderr, which the failure tests capture around the call.
 */
#include "zarvel/printdrop/spool.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <limits>

#include "zarvel/handoff/share_handoff.hpp"

namespace zarvel::printdrop {
namespace {

namespace fs = std::filesystem;
using tq::testing::names_in;
using tq::testing::read_file;
using tq::testing::TempFolder;

TEST(SpooledName, IsTimeRandomAndSanitisedTitle) {
  // Time is padded to 13 digits and the random part to four hex digits, so 42 and 0 give
  // "0000000000042-0000". A longer time, such as the 16 digits in the next check, is kept whole.
  EXPECT_EQ(spooled_name(42, 0, "x"), "0000000000042-0000-x.pdf");
  EXPECT_EQ(spooled_name(1'700'000'000'123'456, 0xfffe, "Q3: a/b"), "1700000000123456-fffe-Q3- a-b.pdf");
}

TEST(SpooledName, FitsTheFileSystemWithItsPartSuffixAtAnyTime) {
  // The minimum is the longest time there is, 20 characters with its sign against 19 for the
  // maximum. The part suffix counts towards the limit because the copy carries it until the final
  // move.
  for (auto time : {std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}) {
    auto name = spooled_name(time, 0xfffe, std::string(300, 'w'));
    EXPECT_LE(name.size() + handoff::part_suffix.size(), handoff::max_file_name_bytes) << name;
  }
}

class SpoolPrintedPdfTest : public testing::Test {
 protected:
  void SetUp() override { tq::testing::write_file(pdf(), "%PDF-1.7 printed"); }
  fs::path pdf() const { return temp_.path() / "job.pdf"; }
  fs::path spool() const { return temp_.path() / "base" / "print-spool"; }
  TempFolder temp_;
};

TEST_F(SpoolPrintedPdfTest, TwoPrintsInTheSameMicrosecondGetTwoPrivateFiles) {
  auto first = spool_printed_pdf(pdf(), "Report", spool(), 1'700'000'000'000'000, 0x0001);
  // Only the random part differs from the first call, and that alone must keep the second print
  // from touching the first.
  auto second = spool_printed_pdf(pdf(), "Report", spool(), 1'700'000'000'000'000, 0x00a2);

  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (spool() / "1700000000000000-0001-Report.pdf").native());
  EXPECT_EQ(*second, (spool() / "1700000000000000-00a2-Report.pdf").native());
  EXPECT_EQ(read_file(*second), "%PDF-1.7 printed");
  EXPECT_EQ(fs::status(*first).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
  // Neither the spool nor its parent existed before the first call, so both were created by it and
  // both must be open to the owner only.
  EXPECT_EQ(fs::status(spool()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(spool().parent_path()).permissions() & fs::perms::mask, fs::perms::owner_all);
}

TEST_F(SpoolPrintedPdfTest, AFailedMoveReportsAndLeavesThePartFile) {
  fs::create_directories(spool());
  // This is exactly the name that time 1 and random part 1 produce for "Report", so the copy
  // succeeds but the move to the final name meets an existing file. That file must keep its
  // contents, and the finished copy stays beside it under the .part name.
  tq::testing::write_file(spool() / "0000000000001-0001-Report.pdf", "the app's");

  testing::internal::CaptureStderr();
  auto spooled = spool_printed_pdf(pdf(), "Report", spool(), 1, 1);
  auto reported = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(spooled);
  EXPECT_EQ(reported, "printdrop-helper: spool copy failed: File exists\n");
  EXPECT_EQ(read_file(spool() / "0000000000001-0001-Report.pdf"), "the app's");
  EXPECT_EQ(names_in(spool()),
            (std::vector<std::string>{"0000000000001-0001-Report.pdf", "0000000000001-0001-Report.pdf.part"}));
}

TEST_F(SpoolPrintedPdfTest, AFailedCopyReportsWhy) {
  testing::internal::CaptureStderr();
  auto spooled = spool_printed_pdf((temp_.path() / "gone.pdf").native(), "Report", spool(), 1, 1);
  auto reported = testing::internal::GetCapturedStderr();

  EXPECT_FALSE(spooled);
  EXPECT_EQ(reported, "printdrop-helper: spool copy failed: No such file or directory\n");
  // A source that cannot be opened leaves nothing behind, not even a part file, unlike a failed
  // move.
  EXPECT_TRUE(names_in(spool()).empty());
}

}  // namespace
}  // namespace zarvel::printdrop

/*
 * Drives DailyLogFile with a clock the tests set by hand and then looks at the files left in a
 * temporary folder. Moving now_ between writes stands for the passing of days, so rotation and
 * pruning are checked without waiting. Both are judged by file names, which carry the UTC date and
 * therefore sort by age.
 */
#include "tq/base/daily_log_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <tq/testing/temp_folder.hpp>

namespace tq::base {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::March;
using ::testing::ElementsAre;
using testing::read_file;
using testing::TempFolder;

// Directory iteration has no fixed order, so the names are sorted before they are compared.
std::vector<std::string> sorted_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::ranges::sort(names);
  return names;
}

class DailyLogFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<DailyLogFile> open() {
    // The clock captures the fixture and reads now_ at each call, so a change to now_ reaches a
    // file that is already open.
    auto file = DailyLogFile::open(temp_.path(), {.prefix = "tq-core.log", .keep = 14,
                                                  .clock = [this] { return now_; }});
    EXPECT_TRUE(file.has_value()) << file.error().message();
    return file ? std::move(*file) : nullptr;
  }
  std::string contents(const std::string& name) const { return read_file(temp_.path() / name); }

  TempFolder temp_;
  // One minute before midnight UTC, so adding 1min crosses into 10 March.
  std::chrono::system_clock::time_point now_ =
      std::chrono::sys_days{2024y / March / 9} + 23h + 59min;
};

TEST_F(DailyLogFileTest, StartsTheNextFileWithTheFirstLineAfterUtcMidnight) {
  auto file = open();
  file->write("before\n");
  now_ += 1min;
  file->write("after\n");

  EXPECT_THAT(sorted_names(temp_.path()),
              ElementsAre("tq-core.log.2024-03-09", "tq-core.log.2024-03-10"));
  EXPECT_EQ(contents("tq-core.log.2024-03-09"), "before\n");
  EXPECT_EQ(contents("tq-core.log.2024-03-10"), "after\n");
}

TEST_F(DailyLogFileTest, AppendsToTheFileOfTheDayWhenOpenedAgain) {
  // The returned file is destroyed at the end of each statement, so the first is closed before the
  // second opens.
  open()->write("first run\n");
  open()->write("second run\n");

  EXPECT_EQ(contents("tq-core.log.2024-03-09"), "first run\nsecond run\n");
}

TEST_F(DailyLogFileTest, KeepsTheNewestFourteenFilesAfterFifteenDays) {
  std::ofstream(temp_.path() / "notes.txt") << "not a log";
  auto file = open();
  for (int day = 0; day < 15; ++day) {
    file->write("a day\n");
    now_ += 24h;
  }

  // Fifteen writes cover 9 to 23 March; keeping 14 drops the 9th. notes.txt lacks the prefix, so
  // it survives and makes the total 15.
  auto names = sorted_names(temp_.path());
  ASSERT_EQ(names.size(), 15u);
  EXPECT_EQ(names.front(), "notes.txt");
  EXPECT_EQ(names[1], "tq-core.log.2024-03-10");
  EXPECT_EQ(names.back(), "tq-core.log.2024-03-23");
}

TEST_F(DailyLogFileTest, PrunesWhenOpenedOnANewDayToo) {
  for (int day = 1; day <= 20; ++day) {
    // Adding 9 gives two-digit days, 10 to 29 February. Opening adds 9 March for 21 files, and the
    // seven oldest, the 10th to the 16th, must go.
    std::ofstream(temp_.path() / ("tq-core.log.2024-02-" + std::to_string(day + 9)));
  }

  open();

  auto names = sorted_names(temp_.path());
  ASSERT_EQ(names.size(), 14u);
  EXPECT_EQ(names.front(), "tq-core.log.2024-02-17");
  EXPECT_EQ(names.back(), "tq-core.log.2024-03-09");
}

TEST_F(DailyLogFileTest, CannotOpenInAMissingFolder) {
  auto file = DailyLogFile::open(temp_.path() / "missing");

  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace tq::base

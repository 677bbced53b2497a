#include "zarvel/handoff/staged_name.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "zarvel/handoff/graphemes.hpp"
#include "zarvel/handoff/share_handoff.hpp"

namespace zarvel::handoff {
namespace {

constexpr std::string_view tag = "0a1b2c3d";

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

TEST(StagedName, PutsTheTagBeforeTheExtension) {
  struct Case {
    std::string name;
    std::string staged;
  };
  const Case cases[] = {
      {"report.pdf", "report 0a1b2c3d.pdf"},
      {"README", "README 0a1b2c3d"},
      {".txt", "Shared 0a1b2c3d.txt"},
      {"", "Shared 0a1b2c3d"},
      {"archive.tar.gz", "archive.tar 0a1b2c3d.gz"},
      {"/Users/ann/Desktop/Q3 plan.key", "Q3 plan 0a1b2c3d.key"},
      {"/Users/ann/Scans/", "Scans 0a1b2c3d"},
      {"/", "Shared 0a1b2c3d"},
      {"Überweisung März.pdf", "Überweisung März 0a1b2c3d.pdf"},
  };
  for (const auto& c : cases) EXPECT_EQ(staged_name(c.name, tag), c.staged) << c.name;
}

TEST(OriginalName, GivesBackTheNameOfEveryStagedFileWithABase) {
  const std::string names[] = {"report.pdf",          "README",         "archive.tar.gz", "a b c", "Q3 plan.key",
                               "e\u0301te\u0301.txt", "x 0123abcd.txt", "x.y z"};
  for (const auto& name : names) {
    EXPECT_EQ(original_name(staged_name(name, tag)), name);
    EXPECT_EQ(original_name(staged_name(name, unique_tag())), name);
    EXPECT_EQ(original_name("/spool/" + staged_name(name, tag)), name) << "a path is reduced to its name";
  }
}

// Names at the edges of the extension rule and of character boundaries, each staged under
// several tags: staging and reading back must give the name again.
TEST(OriginalName, IsTheInverseOfStagingForAwkwardNames) {
  const std::string names[] = {
      "report.",          "a..",           "...x",        "x.pdf.",        "x. y",
      "\u0600",           "\u0605.pdf",    "ab\u06dd",     "\u070f.txt",    "x\u08e2.y",
      "\U000110bd",       "a\u0600.",      " ",           "a 0A1B2C3D",    "a 0a1b2c3d",
      "a 0a1b2c3d.txt",   "e\u0301.",      "\U0001f1e9\U0001f1ea"};
  const std::string tags[] = {std::string(tag), "00000000", "ffffffff", unique_tag()};
  for (const auto& name : names) {
    for (const auto& unique : tags) {
      const auto staged = staged_name(name, unique);
      EXPECT_EQ(original_name(staged), name) << staged;
      EXPECT_EQ(original_name("spool/" + staged), name) << staged;
    }
  }
}

// Whatever the name, the staged name and its ".part" twin fit the file system's limit, and an
// empty base (also one cut to nothing) is staged as "Shared".
TEST(StagedName, FitsTheLimitWhateverTheName) {
  struct Case {
    std::string name;
    std::string starts_with;
  };
  const std::string one_long_character = "e" + repeated("\u0301", 200);
  const Case cases[] = {
      {"." + std::string(235, 'x'), "Shared 0a1b2c3d.xxx"},
      {"." + std::string(300, 'x'), "Shared 0a1b2c3d.xxx"},
      {one_long_character + ".pdf", "Shared 0a1b2c3d.pdf"},
      {one_long_character, "Shared 0a1b2c3d"},
      {std::string(300, '.'), std::string(230, '.')},
      // Prepending marks join what follows: each side is one character too long to keep.
      {repeated("\u0600", 200) + "." + repeated("\u0600", 200), "Shared 0a1b2c3d"},
  };
  for (const auto& c : cases) {
    const auto staged = staged_name(c.name, tag);
    EXPECT_LE(staged.size() + part_suffix.size(), max_file_name_bytes) << staged;
    EXPECT_TRUE(staged.starts_with(c.starts_with)) << staged;
  }
}

TEST(OriginalName, LeavesNamesWithoutATagUnchanged) {
  const std::string names[] = {
      "report 0A1B2C3D.pdf",        // upper-case hex digits
      "report 0a1b2c3g.pdf",        // not a hex digit
      "report_0a1b2c3d.pdf",        // no space before the tag
      " 0a1b2c3d.pdf",              // base of 9 characters
      "a 0a1b2c3.pdf",              // base of 9 characters
      "report 0a1b2c3d\u0301.pdf",  // the last character is "d" with an accent
      "report.pdf",
  };
  for (const auto& name : names) EXPECT_EQ(original_name(name), name);
}

TEST(UniqueTag, IsEightLowerCaseHexDigitsDrawnAfresh) {
  auto first = unique_tag();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{8}"))) << first;
  EXPECT_NE(first, unique_tag());
}

// A staged name and its ".part" twin must both fit the file system's name limit.
TEST(StagedName, CutsLongNamesOnCharacterBoundaries) {
  struct Case {
    std::string name;
    std::string kept_extension;
  };
  const Case cases[] = {
      {repeated("e\u0301", 100) + ".pdf", "pdf"},  // 300 bytes of decomposed characters
      {repeated("漢", 90) + ".docx", "docx"},
      {std::string(250, 'x'), ""},
  };
  for (const auto& c : cases) {
    auto staged = staged_name(c.name, tag);
    EXPECT_LE(staged.size() + part_suffix.size(), max_file_name_bytes) << staged;
    auto ending = " " + std::string(tag) + (c.kept_extension.empty() ? "" : "." + c.kept_extension);
    ASSERT_TRUE(staged.ends_with(ending)) << staged;
    auto base = staged.substr(0, staged.size() - ending.size());
    EXPECT_TRUE(c.name.starts_with(base));
    EXPECT_GE(base.size(), max_file_name_bytes - part_suffix.size() - ending.size() - 3);
    EXPECT_EQ(graphemes(c.name).at(graphemes(base).size() - 1), graphemes(base).back()) << "cut inside a character";
  }
}

TEST(StagedName, CutsAnExtensionThatLeavesNoRoomForTheBase) {
  auto staged = staged_name("a." + std::string(252, 'x'), tag);
  EXPECT_LE(staged.size() + part_suffix.size(), max_file_name_bytes);
  EXPECT_TRUE(staged.starts_with("a 0a1b2c3d.xxx")) << staged;
}

}  // namespace
}  // namespace zarvel::handoff

/*
 * Checks a key-value store kept in two JSON files, one that callers write and one that holds
 * forced values. The fixture hands out handles on the same pair of paths, so a value set through
 * one handle is read through another and must have travelled by file. The cases cover type
 * matching, reading as bool, forced values, parallel writers and files that cannot be parsed.
 */
#include "tq/platform/defaults_suite.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <thread>

namespace tq::platform {
namespace {

using namespace std::chrono_literals;
using tq::testing::TempFolder;
using tq::testing::write_file;

class DefaultsSuiteTest : public ::testing::Test {
 protected:
  DefaultsSuite suite() const { return DefaultsSuite(temp_.file("prefs/suite.json"), temp_.file("managed/suite.json")); }
  void force(const std::string& json) const {
    std::filesystem::create_directories(temp_.file("managed"));
    write_file(temp_.file("managed/suite.json"), json);
  }

  TempFolder temp_;
};

TEST_F(DefaultsSuiteTest, EveryTypeReadsBackAsWrittenAndOnlyAsItsOwnType) {
  const auto defaults = suite();
  // The quarter second checks that a date keeps its fraction on the way through the file.
  const Date when = date_with_time_interval_since_reference_date(812345678.25);
  ASSERT_TRUE(defaults.set_object("text", std::string("hello")));
  ASSERT_TRUE(defaults.set_object("bytes", DefaultsData{0x00, 0xff, 0x7b, 0x22}));
  ASSERT_TRUE(defaults.set_object("when", when));
  ASSERT_TRUE(defaults.set_object("flag", true));

  // Another handle on the same files: what one process wrote, the next read sees.
  const auto other = suite();
  EXPECT_EQ(other.string_for_key("text"), "hello");
  EXPECT_EQ(other.data_for_key("bytes"), (DefaultsData{0x00, 0xff, 0x7b, 0x22}));
  EXPECT_EQ(other.date_for_key("when"), when);
  EXPECT_TRUE(other.bool_for_key("flag"));
  EXPECT_EQ(other.date_for_key("text"), std::nullopt);
  EXPECT_EQ(other.string_for_key("when"), std::nullopt);
  EXPECT_EQ(other.object_for_key("absent"), std::nullopt);

  ASSERT_TRUE(defaults.remove_object_for_key("text"));
  EXPECT_EQ(other.string_for_key("text"), std::nullopt);
  EXPECT_EQ(other.data_for_key("bytes")->size(), 4u);
}

TEST_F(DefaultsSuiteTest, BoolReadsNumbersAndTheUsualWords) {
  const auto defaults = suite();
  // 0.5 is true, so numbers are compared with zero and not first cut to an integer. "Yes!" is
  // false, so a word has to match as a whole, and bytes are false even when not zero.
  const std::pair<DefaultsValue, bool> cases[] = {
      {false, false}, {std::int64_t{2}, true}, {std::int64_t{0}, false}, {0.5, true},
      {std::string("YES"), true}, {std::string("true"), true}, {std::string("1"), true},
      {std::string("no"), false}, {std::string("Yes!"), false}, {DefaultsData{1}, false},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value.index());
    ASSERT_TRUE(defaults.set_object("key", value));
    EXPECT_EQ(defaults.bool_for_key("key"), expected);
  }
  EXPECT_FALSE(defaults.bool_for_key("absent"));
}

TEST_F(DefaultsSuiteTest, AManagedValueIsForcedAndWinsOverWhatTheProcessesWrote) {
  const auto defaults = suite();
  ASSERT_TRUE(defaults.set_object("drive.apiBaseUrl", std::string("https://written.example")));
  EXPECT_FALSE(defaults.object_is_forced_for_key("drive.apiBaseUrl"));

  // The forced file appears after the handle was made, and the same handle has to notice it.
  force(R"({"drive.apiBaseUrl": "https://managed.example"})");

  EXPECT_TRUE(defaults.object_is_forced_for_key("drive.apiBaseUrl"));
  EXPECT_EQ(defaults.string_for_key("drive.apiBaseUrl"), "https://managed.example");
  EXPECT_FALSE(defaults.object_is_forced_for_key("drive.oidcIssuer"));
}

TEST_F(DefaultsSuiteTest, ConcurrentWritersKeepEachOthersKeys) {
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([this, i] { suite().set_object("key" + std::to_string(i), std::int64_t{i}); });
  }
  // Destroying a jthread joins it, so all eight writes are over before the first key is read.
  writers.clear();
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(suite().object_for_key("key" + std::to_string(i)).has_value()) << i;
}

TEST_F(DefaultsSuiteTest, UnreadableFilesReadAsEmpty) {
  // The second text holds a plain "key":"v" beside 100,000 nested arrays. It still has to read as
  // empty, so the depth makes the whole file count as unreadable, and the next write starts it
  // anew.
  const std::size_t deep = 100'000;
  for (const std::string& text : {std::string("not json"),
                                 R"({"key":"v","x":)" + std::string(deep, '[') + std::string(deep, ']') + "}"}) {
    SCOPED_TRACE(text.substr(0, 20));
    std::filesystem::create_directories(temp_.file("prefs"));
    write_file(temp_.file("prefs/suite.json"), text);
    EXPECT_EQ(suite().object_for_key("key"), std::nullopt);
    EXPECT_TRUE(suite().set_object("key", std::string("v")));
    EXPECT_EQ(suite().string_for_key("key"), "v");
  }
}

}  // namespace
}  // namespace tq::platform

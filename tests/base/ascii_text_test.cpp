#include "tq/base/ascii_text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::base {
namespace {

TEST(TrimAscii, RemovesTheGivenBytesAtBothEndsOnly) {
  EXPECT_EQ(trim_ascii(" \t\v a b \f\r\n"), "a b");
  EXPECT_EQ(trim_ascii(" \n "), "");
  EXPECT_EQ(trim_ascii(""), "");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // no-break space is not ASCII
  EXPECT_EQ(trim_ascii("\t 12 \n", " \t"), "12 \n");
}

// Only A-Z change: neighbours of the letters, UTF-8 sequences and Latin-1 capitals (a high bit
// on an ASCII capital) stay as they are.
TEST(AsciiLower, LowersTheAsciiCapitalsOnly) {
  struct Case {
    std::string text;
    std::string lowered;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {"Content-TYPE_09", "content-type_09"},
      {"@AZ[`az{", "@az[`az{"},
      {"\xC3\x89" "COLE", "\xC3\x89" "cole"},  // É in UTF-8
      {"\xE2\x84\xAA \xC4\xB0", "\xE2\x84\xAA \xC4\xB0"},  // Kelvin sign, dotted I
      {"\xC1\xDA", "\xC1\xDA"},  // Á and Ú in Latin-1
      {std::string("A\0B", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ascii_lower(c.text), c.lowered);
  }
  static_assert(ascii_lower('Q') == 'q' && ascii_lower('q') == 'q' && ascii_lower('\xD1') == '\xD1');
}

TEST(AsciiCase, ComparesIgnoringAsciiCaseOnly) {
  struct Case {
    std::string_view left;
    std::string_view right;
    bool equal;
  };
  const std::vector<Case> cases = {
      {"", "", true},
      {"Content-Type", "content-TYPE", true},
      {"urn:UUID:", "urn:uuid:", true},
      {"abc", "abcd", false},
      {"abcd", "abc", false},
      {"[", "{", false},  // differ by the same bit as letter case
      {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é in UTF-8
      {"\xC1", "\xE1", false},          // Á and á in Latin-1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.left) + " | " + std::string(c.right));
    EXPECT_EQ(equals_ignoring_ascii_case(c.left, c.right), c.equal);
    EXPECT_EQ(equals_ignoring_ascii_case(c.right, c.left), c.equal);
    // Text that is equal is equivalent in the order; text that is not, is ordered one way.
    const bool less = less_ignoring_ascii_case(c.left, c.right);
    const bool greater = less_ignoring_ascii_case(c.right, c.left);
    EXPECT_EQ(!less && !greater, c.equal);
    EXPECT_FALSE(less && greater);
  }
}

TEST(AsciiCase, OrdersAsTheLoweredTextWould) {
  EXPECT_TRUE(less_ignoring_ascii_case("a", "B"));
  EXPECT_TRUE(less_ignoring_ascii_case("Accept", "accept-encoding"));
  EXPECT_TRUE(less_ignoring_ascii_case("", "a"));
  EXPECT_TRUE(less_ignoring_ascii_case("[", "Z"));  // 'Z' sorts as 'z'
  EXPECT_FALSE(less_ignoring_ascii_case("b", "A"));
}

TEST(DecimalNumber, ReadsOnlyAWholeTextOfDigitsThatFits) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> unsigned_value;
    std::optional<std::int64_t> signed_value;
  };
  const Case cases[] = {
      {"0", 0, 0},
      {"007", 7, 7},
      {"18446744073709551615", 18446744073709551615u, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"-1", std::nullopt, -1},
      {"", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"\xD9\xA1", std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT ONE
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decimal_number<std::uint64_t>(c.text), c.unsigned_value);
    EXPECT_EQ(decimal_number<std::int64_t>(c.text), c.signed_value);
  }
}

}  // namespace
}  // namespace tq::base

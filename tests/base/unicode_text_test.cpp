/*
 * Runs the text helpers over UTF-8 literals for trimming, case mapping, blankness and
 * well-formedness. Broken bytes sit among the ordinary cases because trimming and upper-casing
 * must hand back bytes they cannot decode unchanged, while only is_utf8 reports them. The tests
 * share no state.
 */
#include <gtest/gtest.h>

#include "tq/base/unicode_text.hpp"

namespace tq::base {
namespace {

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  // U+200B stays because Unicode does not class it as white space. In "\xff " the space still goes
  // although the byte before it is malformed.
  for (const auto& c : {Case{"", ""}, Case{" \t\r\n", ""}, Case{" a b ", "a b"},
                        Case{"\u00a0\u2003x\u3000\u0085", "x"}, Case{"\u200bx", "\u200bx"},
                        Case{"\xff ", "\xff"}, Case{" \xc3", "\xc3"}}) {
    EXPECT_EQ(trim_white_space(c.text), c.trimmed) << c.text;
  }
}

TEST(TrimEndWhiteSpace, KeepsLeadingWhiteSpace) {
  EXPECT_EQ(trim_end_white_space("  a b \t\r\u00a0"), "  a b");
  EXPECT_EQ(trim_end_white_space(" \u3000"), "");
  EXPECT_EQ(trim_end_white_space("x\xff "), "x\xff");
}

TEST(UpperCaseFirst, MapsOnlyTheFirstCharacterFully) {
  EXPECT_EQ(upper_case_first("stop here"), "Stop here");
  // The full mapping may lengthen the text: one sharp s becomes two capitals.
  EXPECT_EQ(upper_case_first("\u00dfe ist"), "SSe ist");
  EXPECT_EQ(upper_case_first("\u00e9t\u00e9"), "\u00c9t\u00e9");
  EXPECT_EQ(upper_case_first("9 lives"), "9 lives");
  EXPECT_EQ(upper_case_first(""), "");
  // The literal is split because "\xffab" would be read as one overlong hex escape.
  EXPECT_EQ(upper_case_first("\xff" "ab"), "\xff" "ab");
}

TEST(IsBlank, IsTrueOnlyForWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \u00a0\t"));
  EXPECT_FALSE(is_blank(" . "));
  EXPECT_FALSE(is_blank("\xa0"));  // a lone continuation byte is not U+00A0
}

TEST(LowerCase, AppliesTheFullMappingIndependentOfLocale) {
  EXPECT_EQ(lower_case("ABC xyz 09"), "abc xyz 09");
  EXPECT_EQ(lower_case("ÉTÉ"), "été");
  EXPECT_EQ(lower_case("STRAẞE"), "straße");
  // A capital sigma becomes ς at the end of a word and σ elsewhere, so the mapping has to look at
  // the neighbouring letters.
  EXPECT_EQ(lower_case("ΟΔΟΣ ΣΑΣ"), "οδος σας");
  EXPECT_EQ(lower_case("İ"), "i\u0307");
  EXPECT_EQ(lower_case("I"), "i");
}

TEST(IsUtf8, AcceptsWellFormedTextOnly) {
  EXPECT_TRUE(is_utf8(""));
  EXPECT_TRUE(is_utf8("Q1 Übersicht \xEF\xBF\xBD"));  // a real U+FFFD is well-formed
  EXPECT_FALSE(is_utf8("\xff"));
  EXPECT_FALSE(is_utf8("caf\xC3"));         // cut short
  EXPECT_FALSE(is_utf8("\xC0\xAF"));        // overlong "/"
  EXPECT_FALSE(is_utf8("\xED\xA0\x80"));    // a surrogate
}

}  // namespace
}  // namespace tq::base

/*
 * Checks the steps that turn a print job's arguments into a title and a title into part of a file
 * name. settle_title picks and trims the title, while sanitize_title replaces unsuitable
 * characters, shortens runs, trims the ends and cuts to a byte budget, with a fixed fallback when
 * nothing is left.
 */
#include "zarvel/printdrop/title.hpp"

#include <gtest/gtest.h>

namespace zarvel::printdrop {
namespace {

std::string repeated(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out.append(text);
  return out;
}

TEST(SanitizeTitle, MakesATitleFitForAFileName) {
  struct Case {
    std::string title;
    std::string sanitized;
  };
  // Slashes turn into hyphens before runs are shortened, so "a/-/b" passes through "a---b" to
  // "a-b". The cut comes after the trimming: in the last case byte 120 is the hyphen, and it
  // stays.
  const Case cases[] = {
      {"Q3 report", "Q3 report"},
      {"a/b\\c:d", "a-b-c-d"},
      {"a/-/b", "a-b"},
      {"a-----b", "a-b"},
      {"a......b", "a.b"},
      {"~report~", "report"},
      {"  padded\t\n", "padded"},
      {"\u3000wide spaces\u3000", "wide spaces"},
      {"\u200Binvisible\u0007bell\r\n", "invisiblebell"},
      {"-- .. ~~ . - ~", "Printed document"},
      {"", "Printed document"},
      {std::string(130, 'a'), std::string(120, 'a')},
      {std::string(119, 'a') + "-bcd", std::string(119, 'a') + "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_title(c.title), c.sanitized) << c.title;
}

TEST(SanitizeTitle, CutsToTheByteBudgetOnCharacterBoundaries) {
  struct Case {
    std::string title;
    std::string sanitized;
  };
  // Each unit spans several bytes: 3 for e with its combining accent, 3 for the Han character and
  // 8 for the flag. With a budget of 120 bytes that leaves 40, 40 and 15 whole copies.
  const Case cases[] = {
      {repeated("e\u0301", 130), repeated("e\u0301", max_title_bytes / 3)},
      {repeated("漢", 100), repeated("漢", max_title_bytes / 3)},
      {repeated("🇨🇭", 40), repeated("🇨🇭", max_title_bytes / 8)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_title(c.title), c.sanitized);
    EXPECT_LE(sanitize_title(c.title).size(), max_title_bytes);
  }
}

TEST(StripControlCharacters, RemovesCcAndCfScalarsOnly) {
  // The length of 17 bytes is given because the text holds a NUL, which would otherwise end the
  // string. The literal is split after \x1b since the following c would be read as another hex
  // digit.
  EXPECT_EQ(strip_control_characters(std::string("a\0b\x1b"
                                                 "c\u00ad"
                                                 "d\u0085e\u200Df\u00e9",
                                                 17)),
            "abcdef\u00e9");
}

TEST(SettleTitle, TakesTheFirstArgumentTrimmedUnlessItIsThePdf) {
  struct Case {
    std::vector<std::string> arguments;
    std::string pdf;
    std::string title;
  };
  // A first argument that is blank or is the PDF itself gives way to the PDF's file name, which is
  // not trimmed. A byte that is not valid UTF-8 becomes U+FFFD.
  const Case cases[] = {
      {{"  Quarterly report \n", "-o media=A4", "/tmp/x/doc.pdf"}, "/tmp/x/doc.pdf", "Quarterly report"},
      {{"/tmp/x/doc.pdf"}, "/tmp/x/doc.pdf", "doc.pdf"},
      {{"INVOICE.PDF"}, "INVOICE.PDF", "INVOICE.PDF"},
      {{" \t ", "/tmp/x/ My Doc .pdf"}, "/tmp/x/ My Doc .pdf", " My Doc .pdf"},
      {{"bad \xff byte"}, "/tmp/x.pdf", "bad \uFFFD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(settle_title(c.arguments, c.pdf), c.title) << c.arguments.front();
}

}  // namespace
}  // namespace zarvel::printdrop

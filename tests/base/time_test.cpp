/*
 * Checks RFC 3339 formatting and parsing against fixed instants around kMay1, the epoch and the
 * ends of the clock's range. Formatting covers the chosen number of fraction digits and the two
 * ways to write UTC. Parsing covers the accepted spellings, the refused ones, and the return to
 * the same instant from formatted text.
 */
#include "tq/base/time.hpp"

#include <gtest/gtest.h>

namespace tq::base {
namespace {

using namespace std::chrono;
using Clock = system_clock;

// 2024-05-01T09:30:00Z
constexpr sys_seconds kMay1 = sys_days{2024y / May / 1} + 9h + 30min;

TEST(FormatRfc3339, WritesTheChosenFractionInUtc) {
  // This conversion compiles only where system_clock counts nanoseconds; a coarser clock would
  // lose digits.
  const Clock::time_point time = kMay1 + 123456789ns;
  EXPECT_EQ(format_rfc3339(time, Rfc3339Fraction::none), "2024-05-01T09:30:00Z");
  // The defaults are milliseconds and a Z.
  EXPECT_EQ(format_rfc3339(time), "2024-05-01T09:30:00.123Z");
  EXPECT_EQ(format_rfc3339(time, Rfc3339Fraction::micros), "2024-05-01T09:30:00.123456Z");
  EXPECT_EQ(format_rfc3339(time, Rfc3339Fraction::nanos), "2024-05-01T09:30:00.123456789Z");
  EXPECT_EQ(format_rfc3339(time, Rfc3339Fraction::millis, Rfc3339Offset::plus_zero),
            "2024-05-01T09:30:00.123+00:00");
}

TEST(FormatRfc3339, DropsDigitsRatherThanRounding) {
  // Rounding would carry into the next second and give 09:30:01.000.
  EXPECT_EQ(format_rfc3339(kMay1 + 999999999ns, Rfc3339Fraction::millis),
            "2024-05-01T09:30:00.999Z");
  // An instant before the epoch goes down to the earlier millisecond; cutting toward zero would
  // give 1970-01-01T00:00:00.000.
  EXPECT_EQ(format_rfc3339(Clock::time_point{} - 1ns, Rfc3339Fraction::millis),
            "1969-12-31T23:59:59.999Z");
  EXPECT_EQ(format_rfc3339(Clock::time_point{}, Rfc3339Fraction::none), "1970-01-01T00:00:00Z");
}

TEST(FormatRfc3339, AsNeededWritesTheFewestExactDigits) {
  // Digits come in groups of three: none, 3, 6 or 9. So 120 ms is written .120 and not .12, and
  // 120100 us needs six digits.
  const std::pair<nanoseconds, const char*> cases[] = {
      {0ns, "2024-05-01T09:30:00+00:00"},           {120ms, "2024-05-01T09:30:00.120+00:00"},
      {1us, "2024-05-01T09:30:00.000001+00:00"},    {120100us, "2024-05-01T09:30:00.120100+00:00"},
      {1ns, "2024-05-01T09:30:00.000000001+00:00"},
  };
  for (const auto& [fraction, text] : cases) {
    EXPECT_EQ(
        format_rfc3339(kMay1 + fraction, Rfc3339Fraction::as_needed, Rfc3339Offset::plus_zero),
        text);
  }
}

TEST(ParseRfc3339, ReadsOffsetsSeparatorsAndFractions) {
  // The offset is subtracted to reach UTC: 11:30 at +02:00 and 04:00 at -05:30 are both 09:30.
  // With +23:59, midnight on May 1 falls on April 30 at 00:01. Digits after the ninth are dropped,
  // and second 60 becomes the first instant of the next day.
  const std::pair<const char*, Clock::time_point> cases[] = {
      {"2024-05-01T09:30:00Z", kMay1},
      {"2024-05-01t09:30:00z", kMay1},
      {"2024-05-01 09:30:00Z", kMay1},
      {"2024-05-01T11:30:00+02:00", kMay1},
      {"2024-05-01T04:00:00-05:30", kMay1},
      {"2024-05-01T09:30:00-00:00", kMay1},
      {"2024-05-01T00:00:00+23:59", kMay1 - 9h - 30min - 23h - 59min},
      {"2024-05-01T09:30:00.5Z", kMay1 + 500ms},
      {"2024-05-01T09:30:00.000001Z", kMay1 + 1us},
      {"2024-05-01T09:30:00.123456789999Z", kMay1 + 123456789ns},
      {"2024-02-29T00:00:00Z", sys_days{2024y / February / 29}},
      {"2016-12-31T23:59:60Z", sys_days{2017y / January / 1}},
      {"1970-01-01T00:00:00Z", Clock::time_point{}},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_rfc3339(text);
    // Stops before the dereference below if the text was refused.
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, expected) << text;
  }
}

TEST(ParseRfc3339, RefusesInvalidDatesAndForms) {
  // Nearly every entry departs from a valid text in one place, so a wrongly accepted one points at
  // the rule that was missed. The last two are well formed, but a signed 64-bit count of
  // nanoseconds reaches only about 292 years to either side of 1970.
  const char* invalid[] = {
      "",
      "2024-13-01T00:00:00Z",       // month 13
      "2024-00-01T00:00:00Z",       // month 0
      "2023-02-29T00:00:00Z",       // not a leap year
      "2024-02-30T00:00:00Z",       // February 30
      "2024-04-31T00:00:00Z",       // April 31
      "2024-05-00T00:00:00Z",       // day 0
      "2024-05-01T24:00:00Z",       // hour 24
      "2024-05-01T09:60:00Z",       // minute 60
      "2024-05-01T09:30:61Z",       // second 61
      "2024-05-01T09:30:00",        // no offset
      "2024-05-01T09:30:00+24:00",  // offset hour 24
      "2024-05-01T09:30:00+02:60",  // offset minute 60
      "2024-05-01T09:30:00+0200",   // offset without colon
      "2024-05-01T09:30:00.Z",      // point without digits
      "2024-05-01T09:30Z",          // no seconds
      "2024-5-01T09:30:00Z",        // one-digit month
      "2024-05-01X09:30:00Z",       // wrong separator
      " 2024-05-01T09:30:00Z",      // white space is the caller's to trim
      "2024-05-01T09:30:00Z ",
      "2024-05-01T09:30:00ZZ",
      "0001-01-01T00:00:00Z",  // before what system_clock holds
      "9999-12-31T23:59:59Z",  // after it
  };
  for (const char* text : invalid) EXPECT_FALSE(parse_rfc3339(text)) << text;
}

TEST(ParseRfc3339, ReadsBackWhatFormatWrites) {
  // The three instants cover a full nine-digit fraction, a negative count since the epoch, and a
  // date close to the upper end of the clock's range.
  for (auto time : {Clock::time_point{kMay1 + 987654321ns}, Clock::time_point{} - 1ns,
                    Clock::time_point{sys_days{2262y / January / 1}}}) {
    EXPECT_EQ(parse_rfc3339(format_rfc3339(time, Rfc3339Fraction::nanos)), time);
    // Going through as_needed must lose nothing either, although the fraction may be shorter or
    // absent.
    EXPECT_EQ(
        parse_rfc3339(format_rfc3339(time, Rfc3339Fraction::as_needed, Rfc3339Offset::plus_zero)),
        time);
  }
}

}  // namespace
}  // namespace tq::base

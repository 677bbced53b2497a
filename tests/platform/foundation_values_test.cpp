// The Foundation stand-ins for values: dates in internet form, URL parts, canonical text.

#include <gtest/gtest.h>

#include "tq/platform/iso8601_date_formatter.hpp"
#include "tq/platform/unicode_normalization.hpp"
#include "tq/platform/url_components.hpp"

namespace tq::platform {
namespace {

using namespace std::chrono;

// The option is strict both ways: a fraction is refused under absent and demanded under required.
// A time without a zone, trailing text and a day that does not exist, such as 30 February, give
// nullopt.
TEST(InternetDateTime, ParsesEitherFormOnlyWithItsOwnOption) {
  // The row at 11:15:30+01:00 equals this value, since taking off the one-hour offset leaves
  // 10:15:30 UTC.
  const Date whole = sys_days{2026y / November / 21} + 10h + 15min + 30s;
  struct Case {
    std::string_view text;
    FractionalSeconds fraction;
    std::optional<Date> expected;
  };
  const Case cases[] = {
      {"2026-11-21T10:15:30Z", FractionalSeconds::absent, whole},
      {"2026-11-21T11:15:30+01:00", FractionalSeconds::absent, whole},
      {"2026-11-21T10:15:30.500Z", FractionalSeconds::required, whole + 500ms},
      {"2026-11-21T10:15:30.500Z", FractionalSeconds::absent, std::nullopt},
      {"2026-11-21T10:15:30Z", FractionalSeconds::required, std::nullopt},
      {"2026-11-21", FractionalSeconds::absent, std::nullopt},
      {"word", FractionalSeconds::absent, std::nullopt},
      {"2026-02-30T10:15:30Z", FractionalSeconds::absent, std::nullopt},
      {"2026-11-21T10:15:30", FractionalSeconds::absent, std::nullopt},
      {"2026-11-21T10:15:30Zjunk", FractionalSeconds::absent, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(date_from_internet_date_time(c.text, c.fraction), c.expected);
  }
}

// Parts come back as written: scheme and host keep their capitals and the port stays text. A
// relative path parses too, with no scheme or host, while a space in the host fails.
TEST(UrlComponents, SplitsWithoutJudging) {
  const auto url = UrlComponents::parse("HTTPS://user:pw@Acme.example:8443/v1?x#y");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "HTTPS");
  EXPECT_EQ(url->user, "user");
  EXPECT_EQ(url->password, "pw");
  EXPECT_EQ(url->host, "Acme.example");
  EXPECT_EQ(url->port, "8443");
  const auto relative = UrlComponents::parse("just/a/path");
  ASSERT_TRUE(relative);
  EXPECT_FALSE(relative->scheme || relative->host);
  EXPECT_FALSE(UrlComponents::parse("https://exa mple.com"));
}

TEST(CanonicalText, DecomposedTextIsPrecomposedAndBrokenTextKept) {
  // Each e followed by U+0301 becomes the single U+00E9. The bytes ff fe are not valid UTF-8 and
  // come back unchanged.
  EXPECT_EQ(precomposed_with_canonical_mapping("Re\u0301sume\u0301.pdf"), "R\u00e9sum\u00e9.pdf");
  EXPECT_EQ(precomposed_with_canonical_mapping("plain"), "plain");
  EXPECT_EQ(precomposed_with_canonical_mapping("\xff\xfe"), "\xff\xfe");
}

}  // namespace
}  // namespace tq::platform

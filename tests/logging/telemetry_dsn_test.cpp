/*
 * Feeds DSN texts to parse_dsn in two tables: one of usable DSNs with the parts expected from
 * them, one of texts that must give no value. The envelope address is checked along with the
 * parts, since it is built from what was parsed.
 */
#include "logging/telemetry_dsn.hpp"

#include <gtest/gtest.h>

namespace tq::drived::telemetry {
namespace {

struct ParsedCase {
  const char* name;
  const char* dsn;
  const char* scheme;
  const char* public_key;
  const char* envelope_url;
};

class DsnParsing : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(DsnParsing, FindsTheKeyAndTheEnvelopeEndpoint) {
  auto dsn = parse_dsn(GetParam().dsn);

  ASSERT_TRUE(dsn.has_value());
  // The text is kept as given, even where the scheme is lowercased.
  EXPECT_EQ(dsn->text, GetParam().dsn);
  EXPECT_EQ(dsn->scheme, GetParam().scheme);
  EXPECT_EQ(dsn->public_key, GetParam().public_key);
  EXPECT_EQ(dsn->envelope_url(), GetParam().envelope_url);
}

// The last path segment is the project and the rest stays a prefix: /sentry/deep/7 becomes
// /sentry/deep/api/7/envelope/. Ipv6WithSecret shows that the secret is left out of key and
// address, while brackets and port remain. Plain http parses too.
INSTANTIATE_TEST_SUITE_P(
    Usable, DsnParsing,
    ::testing::Values(
        ParsedCase{"Plain", "https://abc123@o1.ingest.example.io/4505",
                   "https", "abc123", "https://o1.ingest.example.io/api/4505/envelope/"},
        ParsedCase{"PortAndPath", "https://abc@reports.example:8443/sentry/deep/7", "https", "abc",
                   "https://reports.example:8443/sentry/deep/api/7/envelope/"},
        ParsedCase{"Ipv6WithSecret", "HTTPS://abc:secret@[::1]:9000/7", "https", "abc",
                   "https://[::1]:9000/api/7/envelope/"},
        ParsedCase{"Http", "http://abc@127.0.0.1/7", "http", "abc",
                   "http://127.0.0.1/api/7/envelope/"}),
    [](const auto& info) { return std::string(info.param.name); });

class DsnRejection : public ::testing::TestWithParam<const char*> {};

TEST_P(DsnRejection, AnswersNone) { EXPECT_FALSE(parse_dsn(GetParam()).has_value()); }

// Among the faults are a missing key, host, project or scheme, a scheme other than http and https,
// and a port that is not a number.
INSTANTIATE_TEST_SUITE_P(Unusable, DsnRejection,
                         ::testing::Values("", "sentry", "https://o1.example.io/4505",
                                           "https://@o1.example.io/4505",
                                           "https://abc@o1.example.io",
                                           "https://abc@o1.example.io/", "https://abc@/4505",
                                           "ftp://abc@o1.example.io/4505",
                                           "https://abc@o1.example.io:x/1",
                                           "//abc@o1.example.io/4505"));

}  // namespace
}  // namespace tq::drived::telemetry

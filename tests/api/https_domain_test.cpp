/*
 * Feeds a table of URL texts to https_domain_of and compares each answer with the host that row
 * expects. One parameterised test body serves both tables: the accepted rows carry a normalised
 * host, the refused rows carry no value, and a single equality check covers the two outcomes. A
 * new rule therefore needs a row and no new test code.
 */
#include <gtest/gtest.h>

#include "tq/api/host_rules.hpp"

namespace {

struct UrlCase {
  const char* name;
  std::string url;
  // No value means the URL must be refused; it differs from an empty host, which would count as an
  // answer.
  std::optional<std::string> host;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// UrlCase. A failing row is then reported by its name.
void PrintTo(const UrlCase& c, std::ostream* out) { *out << c.name; }

class HttpsDomainOf : public testing::TestWithParam<UrlCase> {};

TEST_P(HttpsDomainOf, AnswersTheNormalisedHost) {
  EXPECT_EQ(tq::api::https_domain_of(GetParam().url), GetParam().host);
}

// The row name becomes part of the test name, so it must be unique within its table and hold only
// letters, digits and underscores. Ports are compared by value, which is why 0443 passes as 443.
INSTANTIATE_TEST_SUITE_P(
    Accepted, HttpsDomainOf,
    testing::Values(
        UrlCase{"plain", "https://acme-api.fleet.example", "acme-api.fleet.example"},
        UrlCase{"path_query_fragment", "https://acme.fleet.example/v1/x?y=1#z",
                "acme.fleet.example"},
        UrlCase{"upper_case_scheme_and_host", "HTTPS://ACME.Fleet.Example/", "acme.fleet.example"},
        UrlCase{"default_port", "https://acme.fleet.example:443/", "acme.fleet.example"},
        UrlCase{"default_port_leading_zero", "https://acme.fleet.example:0443",
                "acme.fleet.example"},
        UrlCase{"empty_port", "https://acme.fleet.example:/", "acme.fleet.example"},
        UrlCase{"empty_user_info", "https://@acme.fleet.example", "acme.fleet.example"},
        UrlCase{"surrounding_blanks", " \thttps://acme.fleet.example\n", "acme.fleet.example"},
        UrlCase{"percent_encoded_host", "https://%61cme.fleet.example", "acme.fleet.example"},
        UrlCase{"unicode_host", "https://b\u00FCcher.example", "xn--bcher-kva.example"},
        UrlCase{"unicode_case_folded", "https://B\u00DCCHER.example", "xn--bcher-kva.example"},
        UrlCase{"fullwidth_dot", "https://acme\uFF0Efleet.example", "acme.fleet.example"},
        UrlCase{"space_in_path", "https://acme.fleet.example/a b", "acme.fleet.example"},
        UrlCase{"final_point_kept", "https://acme.fleet.example./", "acme.fleet.example."},
        UrlCase{"underscore", "https://a_b.example", "a_b.example"},
        UrlCase{"hyphens_not_checked", "https://-a.example", "-a.example"}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Refused, HttpsDomainOf,
    testing::Values(
        UrlCase{"http", "http://acme.fleet.example", std::nullopt},
        UrlCase{"other_port", "https://acme.fleet.example:8443", std::nullopt},
        UrlCase{"port_out_of_range", "https://acme.fleet.example:65979", std::nullopt},
        UrlCase{"user", "https://user@acme.fleet.example", std::nullopt},
        UrlCase{"password", "https://:secret@acme.fleet.example", std::nullopt},
        UrlCase{"ipv4", "https://127.0.0.1/", std::nullopt},
        UrlCase{"ipv4_with_final_point", "https://127.0.0.1./", std::nullopt},
        UrlCase{"ipv4_short_form", "https://0x7f.1/", std::nullopt},
        UrlCase{"ipv4_hex_last", "https://example.0x1f/", std::nullopt},
        UrlCase{"ipv4_fullwidth_digits", "https://\uFF11\uFF12\uFF17.0.0.1/", std::nullopt},
        UrlCase{"ipv6", "https://[::1]/", std::nullopt},
        // A browser would repair these two; a URL the HTTP client might read differently is
        // refused instead.
        UrlCase{"three_slashes", "https:///acme.fleet.example", std::nullopt},
        UrlCase{"no_slashes", "https:acme.fleet.example", std::nullopt},
        UrlCase{"backslash_ends_host", "https://acme.fleet.example\\@evil.example", std::nullopt},
        UrlCase{"empty", "", std::nullopt},
        UrlCase{"not_a_url", "acme.fleet.example", std::nullopt},
        UrlCase{"space_in_host", "https://acme fleet.example", std::nullopt},
        UrlCase{"encoded_forbidden_in_host", "https://acme%3Cx.example", std::nullopt},
        UrlCase{"encoded_nul_in_host", "https://ac%00me.example", std::nullopt},
        UrlCase{"bad_punycode", "https://xn--a.example", std::nullopt},
        UrlCase{"disallowed_code_point", "https://a\uFFFDb.example", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

/*
 * Checks the rules that decide which hosts and URLs belong to one firm. A `FirmHostRule` is built
 * from a slug and a fleet domain, can take on custom hosts, and then answers questions about
 * hosts, plain URLs and pairs of API and issuer URLs. The pair check is the strictest for custom
 * hosts, where it depends on the registrable domain of both and on a list of known public
 * suffixes. Most tests are tables of inputs with the expected answer, so a change of rule shows up
 * as one named case.
 */
#include "tq/api/host_rules.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using tq::api::FirmHostRule;

constexpr const char* kFleet = "fleet.example";

FirmHostRule acme(std::vector<std::string> custom_hosts = {}) {
  // `create` is dereferenced unchecked, which holds because this slug and domain are both valid.
  return FirmHostRule::create("acme", kFleet)->with_custom_hosts(custom_hosts);
}

TEST(FirmHostRuleCreate, LowersSlugAndDomainAndDropsTheDomainsFinalPoints) {
  // Slug and domain are lowered first, so later comparisons can work on lower-case text. All final
  // points go, not just one.
  const auto rule = FirmHostRule::create("AcMe", "Fleet.EXAMPLE..");
  ASSERT_TRUE(rule.has_value());
  EXPECT_EQ(rule->slug(), "acme");
  EXPECT_EQ(rule->fleet_domain(), "fleet.example");
  EXPECT_THAT(rule->custom_hosts(), IsEmpty());
}

TEST(FirmHostRuleCreate, TakesSlugsOfOneToSixtyThreeCharacters) {
  EXPECT_TRUE(FirmHostRule::create("a", kFleet).has_value());
  EXPECT_TRUE(FirmHostRule::create("0-9", kFleet).has_value());
  EXPECT_TRUE(FirmHostRule::create(std::string(63, 'a'), kFleet).has_value());
}

TEST(FirmHostRuleCreate, RefusesBadSlugsAndDomains) {
  // The domain "." is empty once its final point is dropped. In "fleet..example" the empty label
  // is inside, where nothing is dropped, so it is refused as well.
  const std::pair<std::string, std::string> refused[] = {
      {"", kFleet},          {"-acme", kFleet},          {"acme-", kFleet},
      {"ac_me", kFleet},     {"ac.me", kFleet},          {std::string(64, 'a'), kFleet},
      {"acme", "localhost"}, {"acme", "example.123"},    {"acme", ""},
      {"acme", "."},         {"acme", "fleet..example"},
  };
  for (const auto& [slug, domain] : refused) {
    EXPECT_FALSE(FirmHostRule::create(slug, domain).has_value()) << slug << " / " << domain;
  }
}

TEST(IsDnsName, FollowsTheLabelRules) {
  // At least two labels are needed, and the last may not be all digits: "example.a1" passes and
  // "example.123" does not. Unlike `create`, this check neither lowers case nor drops a final
  // point.
  const std::pair<const char*, bool> cases[] = {
      {"fleet.example", true}, {"a.b.c.d", true},        {"x-1.example", true},
      {"123.example", true},   {"example.a1", true},     {"localhost", false},
      {"example.123", false},  {"Fleet.example", false}, {"-a.example", false},
      {"a-.example", false},   {"a..example", false},    {"example.", false},
      {".example", false},     {"a_b.example", false},   {"", false},
  };
  for (const auto& [name, expected] : cases)
    EXPECT_EQ(tq::api::is_dns_name(name), expected) << name;
  // 63 characters is the longest label DNS allows; one more is refused.
  EXPECT_TRUE(tq::api::is_dns_name(std::string(63, 'a') + ".example"));
  EXPECT_FALSE(tq::api::is_dns_name(std::string(64, 'a') + ".example"));
}

TEST(CustomHosts, KeepOnlyUsableLowerCaseNamesOutsideTheFleetOnce) {
  // Five entries leave one: two lie in the fleet domain, one is an exact repeat, and the
  // mixed-case spelling adds no second entry.
  const auto rule = acme(
      {"portal.acme.ca", "Portal.Acme.ca", "x.fleet.example", "fleet.example", "portal.acme.ca"});
  EXPECT_THAT(rule.custom_hosts(), ElementsAre("portal.acme.ca"));
}

TEST(CustomHosts, KeepTheTwentyThatSortFirst) {
  std::vector<std::string> hosts;
  // The hosts go in from "y" down to "a", so keeping the first twenty as given would keep "y" to
  // "f". The expected "a" to "t" shows that sorting comes before the cut.
  for (char letter = 'y'; letter >= 'a'; --letter)
    hosts.push_back(std::string(1, letter) + ".acme.ca");
  ASSERT_EQ(hosts.size(), 25u);

  const auto rule = acme(hosts);

  ASSERT_EQ(rule.custom_hosts().size(), 20u);
  EXPECT_EQ(*rule.custom_hosts().begin(), "a.acme.ca");
  EXPECT_EQ(*rule.custom_hosts().rbegin(), "t.acme.ca");
}

// A name of `bytes` bytes made of labels of at most 63 characters.
std::string long_name(std::size_t bytes) {
  // For 253 bytes the loop adds three labels of 63 with their points, 192 bytes in all; 58 times
  // "y" and ".ca" fill the rest. For 254 it is 59 times "y", so only the total length breaks the
  // limit, not a label.
  const std::string label(63, 'x');
  std::string name;
  while (name.size() + 64 < bytes) name += label + ".";
  return name + std::string(bytes - name.size() - 3, 'y') + ".ca";
}

TEST(CustomHosts, TakeOnlyTheStringsOfAJsonArrayOfAtMost253Bytes) {
  // The base already has a custom host, which shows that `with_custom_domains` replaces the list
  // instead of adding to it.
  const auto base = acme({"old.acme.ca"});
  // Entries that are no strings are skipped without failing the rest, and the nested array is not
  // searched for strings.
  const auto mixed =
      nlohmann::json::array({"a.acme.ca", 7, nullptr, nlohmann::json::array({"b.acme.ca"}),
                             long_name(253), long_name(254)});

  EXPECT_THAT(base.with_custom_domains(mixed).custom_hosts(),
              ElementsAre("a.acme.ca", long_name(253)));
  // A value that is no array empties the list, even if it is a usable name by itself.
  EXPECT_THAT(base.with_custom_domains(nlohmann::json("a.acme.ca")).custom_hosts(), IsEmpty());
  EXPECT_THAT(base.with_custom_domains(nlohmann::json::object()).custom_hosts(), IsEmpty());
}

TEST(AllowsHost, AcceptsTheFirmsFleetHostsOnly) {
  const auto rule = acme();
  // Three services are accepted as a suffix of the slug, and deeper names only below the slug
  // itself: "files.acme" passes while "files.acme-api" does not. Matches have to fall on label
  // borders, which rules out "evilfleet.example", and a final point is refused even though
  // `create` drops it from the domain.
  const std::pair<const char*, bool> cases[] = {
      {"acme.fleet.example", true},
      {"acme-api.fleet.example", true},
      {"acme-auth.fleet.example", true},
      {"acme-my.fleet.example", true},
      {"files.acme.fleet.example", true},
      {"a.b.acme.fleet.example", true},
      {"ACME-API.Fleet.Example", true},
      {"acme-hub.fleet.example", false},
      {"files.acme-api.fleet.example", false},
      {"fleet.example", false},
      {"other.fleet.example", false},
      {"acme.fleet.example.evil", false},
      {"acmeacme.fleet.example", false},
      {"xacme-api.fleet.example", false},
      {"acme.fleet.example.", false},
      {"acme_x.fleet.example", false},
      {"acme.evilfleet.example", false},
      {"", false},
  };
  for (const auto& [host, expected] : cases) EXPECT_EQ(rule.allows_host(host), expected) << host;
}

// For such a slug the bare host would be one of the fleet's shared service hosts, so it is
// refused, while the firm's "-api" host stays its own.
TEST(AllowsHost, ReservedServiceHostsStayReservedForSlugsOfTheSameName) {
  for (const char* slug : {"www", "my", "platform"}) {
    const auto rule = FirmHostRule::create(slug, kFleet);
    ASSERT_TRUE(rule.has_value());
    EXPECT_FALSE(rule->allows_host(std::string(slug) + ".fleet.example")) << slug;
    EXPECT_TRUE(rule->allows_host(std::string(slug) + "-api.fleet.example")) << slug;
  }
}

TEST(AllowsHostOrCustom, AddsTheCustomHosts) {
  const auto rule = acme({"portal.acme.ca"});
  EXPECT_TRUE(rule.allows_host_or_custom("acme.fleet.example"));
  // The host asked about is compared without regard to case, against names stored in lower case.
  EXPECT_TRUE(rule.allows_host_or_custom("Portal.ACME.ca"));
  // Custom hosts match as whole names; sharing "acme.ca" with one is not enough.
  EXPECT_FALSE(rule.allows_host_or_custom("other.acme.ca"));
}

struct ApiUrlCase {
  // This also becomes the suffix of the test's name, so it has to be unique and made of letters,
  // digits and underscores only.
  const char* name;
  std::vector<std::string> custom_hosts;
  const char* api;
  const char* issuer;
  bool allowed;
};

// Google Test finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct; without it a failure would print the raw bytes of the case.
void PrintTo(const ApiUrlCase& c, std::ostream* out) { *out << c.name; }

class AllowsApiUrl : public testing::TestWithParam<ApiUrlCase> {};

TEST_P(AllowsApiUrl, Decides) {
  const auto& c = GetParam();
  EXPECT_EQ(acme(c.custom_hosts).allows_api_url(c.api, c.issuer), c.allowed);
}

// A fleet API host needs https and a host other than the issuer's, compared without case; an
// issuer that does not parse is no obstacle. A custom API host needs an issuer that is custom too,
// under the same registrable domain, and that domain may not be a public suffix. So "acme.co.uk"
// is accepted for a pair, while "api.acme.on.ca" reduces to "on.ca", which is known as public, and
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, AllowsApiUrl,
    testing::Values(
        ApiUrlCase{"fleet_api_and_auth",
                   {},
                   "https://acme-api.fleet.example",
                   "https://acme-auth.fleet.example",
                   true},
        ApiUrlCase{"one_shared_host",
                   {},
                   "https://acme.fleet.example",
                   "https://acme.fleet.example",
                   false},
        ApiUrlCase{"shared_host_differing_in_case",
                   {},
                   "https://acme.fleet.example",
                   "https://ACME.fleet.example/x",
                   false},
        ApiUrlCase{
            "fleet_api_unparsable_issuer", {}, "https://acme-api.fleet.example", "not a url", true},
        ApiUrlCase{"http_api",
                   {},
                   "http://acme-api.fleet.example",
                   "https://acme-auth.fleet.example",
                   false},
        ApiUrlCase{"custom_pair_same_domain",
                   {"api.acme.ca", "login.acme.ca"},
                   "https://api.acme.ca/v1",
                   "https://login.acme.ca",
                   true},
        ApiUrlCase{"custom_pair_on_public_suffix",
                   {"api.acme.on.ca", "login.acme.on.ca"},
                   "https://api.acme.on.ca",
                   "https://login.acme.on.ca",
                   false},
        ApiUrlCase{"custom_pair_co_uk",
                   {"api.acme.co.uk", "sso.acme.co.uk"},
                   "https://api.acme.co.uk",
                   "https://sso.acme.co.uk",
                   true},
        ApiUrlCase{"custom_pair_shared_hosting",
                   {"acme.github.io", "login.github.io"},
                   "https://acme.github.io",
                   "https://login.github.io",
                   false},
        ApiUrlCase{"custom_pair_different_domains",
                   {"api.acme.ca", "login.acme.com"},
                   "https://api.acme.ca",
                   "https://login.acme.com",
                   false},
        ApiUrlCase{"custom_api_issuer_not_custom",
                   {"api.acme.ca"},
                   "https://api.acme.ca",
                   "https://login.acme.ca",
                   false},
        ApiUrlCase{"custom_api_without_issuer", {"api.acme.ca"}, "https://api.acme.ca", "", false},
        ApiUrlCase{"custom_api_fleet_issuer",
                   {"api.acme.ca"},
                   "https://api.acme.ca",
                   "https://acme-auth.fleet.example",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AllowsUrlOrCustom, NeedsAnHttpsUrlOfAFleetOrCustomHost) {
  const auto rule = acme({"login.acme.ca"});
  // The default port may be spelled out, but another port, user information, plain http or a
  // missing scheme each spoil a URL whose host would be fine.
  const std::pair<const char*, bool> cases[] = {
      {"https://acme-auth.fleet.example", true},
      {"https://acme-auth.fleet.example:443/realms/x", true},
      {"https://login.acme.ca", true},
      {"https://acme-auth.fleet.example:8443", false},
      {"https://user@acme-auth.fleet.example", false},
      {"http://acme-auth.fleet.example", false},
      {"https://other.acme.ca", false},
      {"acme-auth.fleet.example", false},
  };
  for (const auto& [url, expected] : cases)
    EXPECT_EQ(rule.allows_url_or_custom(url), expected) << url;
}

TEST(RegistrableDomain, KeepsThreeLabelsUnderACountrysSecondLevel) {
  // Three labels are kept only if the last is a two-letter country and the one before it a known
  // second level. "com.com" has no country at its end and "u1" has a digit, so both keep two
  // labels. "on" is not treated as a second level, hence "on.ca", which `known_public_suffix` has
  // to catch. Names with too few labels come back unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"api.acme.ca", "acme.ca"},         {"api.acme.co.uk", "acme.co.uk"},
      {"a.b.acme.com.au", "acme.com.au"}, {"api.acme.on.ca", "on.ca"},
      {"acme.co.uk", "acme.co.uk"},       {"co.uk", "co.uk"},
      {"x.acme.com.com", "com.com"},      {"x.acme.co.u1", "co.u1"},
      {"localhost", "localhost"},         {"api.acme.github.io", "github.io"},
  };
  for (const auto& [host, expected] : cases)
    EXPECT_EQ(tq::api::registrable_domain(host), expected) << host;
}

TEST(KnownPublicSuffix, CoversCountrySecondLevelsAndSharedHosting) {
  // Second levels are tied to their country: "me.uk" is a suffix and "me.ca" is not. The whole
  // name has to match, so neither "x.github.io" nor "on.ca." with its final point counts.
  const std::pair<const char*, bool> cases[] = {
      {"on.ca", true},    {"gc.ca", true},       {"yk.ca", true},
      {"qc.ca", true},    {"police.uk", true},   {"nhs.uk", true},
      {"me.uk", true},    {"com.au", true},      {"co.nz", true},
      {"ac.jp", true},    {"github.io", true},   {"ngrok-free.app", true},
      {"ngrok.io", true}, {"duckdns.org", true}, {"cloudfront.net", true},
      {"acme.ca", false}, {"me.ca", false},      {"ltd.au", false},
      {"com.com", false}, {"acme.co.uk", false}, {"x.github.io", false},
      {"on.ca.", false},  {"ca", false},
  };
  for (const auto& [domain, expected] : cases)
    EXPECT_EQ(tq::api::known_public_suffix(domain), expected) << domain;
}

}  // namespace

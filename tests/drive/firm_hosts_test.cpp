// The host rules of an adopted firm's URLs, as tables of what passes and what is refused.

#include "zarvel/drive/firm_hosts.hpp"

#include <gtest/gtest.h>

namespace zarvel::drive {
namespace {

// Checks the functions that decide which hosts a firm's URLs may name: splitting a URL into host
// and rest, spotting a port in that rest, matching a host to a firm's slug under the fleet domain,
// finding registrable domains and public suffixes, and filtering custom hosts. Most rules are
// tables or short lists of text with the expected answer. The functions are called directly with
// no shared state, and the fleet domain is passed in as an argument.
constexpr std::string_view fleet = "zarvel.app";

TEST(FirmUrl, AcceptsHttpsUrlsOfValidHostsOnly) {
  struct Case {
    std::string text;
    std::optional<FirmUrl> expected;
  };
  // An accepted URL yields its host in lower case and everything after it unchanged; the scheme
  // and an explicit port 443 are dropped. A colon in the rest is refused only when digits follow
  // it up to a delimiter or the end, so ?x=a:b passes and ?p=:1 does not. The label of 64 letters
  // is one over the DNS limit of 63.
  const Case cases[] = {
      {"https://acme-api.zarvel.app/v1", FirmUrl{"acme-api.zarvel.app", "/v1"}},
      {"HTTPS://Acme.Zarvel.App", FirmUrl{"acme.zarvel.app", ""}},
      {"https://acme.zarvel.app:443/oidc", FirmUrl{"acme.zarvel.app", "/oidc"}},
      {"https://acme.zarvel.app?x=a:b", FirmUrl{"acme.zarvel.app", "?x=a:b"}},
      {"https://acme.zarvel.app:8443/", std::nullopt},
      {"https://acme.zarvel.app/a:8080/b", std::nullopt},
      {"https://acme.zarvel.app/x?p=:1", std::nullopt},
      {"https://acme.zarvel.app#frag:99", std::nullopt},
      {"https://user@acme.zarvel.app", std::nullopt},
      {"https://acme.zarvel.app/@x", std::nullopt},
      {"https://acme.zarvel.app\\x", std::nullopt},
      {"https://acme.zarvel.app/a b", std::nullopt},
      {"https://acme.zarvel.app/\xc3\xa9", std::nullopt},
      {"http://acme.zarvel.app", std::nullopt},
      {"https://acme.zarvel.app/" + std::string(2030, 'a'), std::nullopt},
      {"https://" + std::string(64, 'a') + ".zarvel.app", std::nullopt},
      {"https://-acme.zarvel.app", std::nullopt},
      {"https://acme-.zarvel.app", std::nullopt},
      {"https://acme..zarvel.app", std::nullopt},
      {"https://acme.zarvel.app.", std::nullopt},
      {"https://localhost", std::nullopt},
      {"https://10.0.0.1", std::nullopt},
      {"https://acme.zarvel.app_x", std::nullopt},
  };
  for (const auto& c : cases) {
    // Cuts the trace short, since one of the cases runs to over two thousand characters.
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(parse_firm_url(c.text), c.expected);
  }
  // The text before the filler is 24 characters, so this URL is exactly 2048 long and passes; the
  // refused one in the table has 24 + 2030 = 2054.
  EXPECT_TRUE(parse_firm_url("https://acme.zarvel.app/" + std::string(2048 - 24, 'a')));
}

TEST(FirmHosts, PortSegmentsAreDigitsAfterAColonUpToADelimiter) {
  EXPECT_TRUE(has_port_segment(":80"));
  EXPECT_TRUE(has_port_segment("/a:1/b"));
  EXPECT_TRUE(has_port_segment("/a?x:2#"));
  EXPECT_FALSE(has_port_segment("/a:b"));
  // The digit runs into a letter instead of a delimiter, so this is no port; the next case has no
  // digit at all.
  EXPECT_FALSE(has_port_segment("/a:1b"));
  EXPECT_FALSE(has_port_segment("/a:"));
}

TEST(FirmHosts, FleetHostsAreTheSlugsOwnUnderTheFleetDomain) {
  struct Case {
    std::string_view host;
    std::string_view slug;
    bool expected;
  };
  // A firm owns its slug, the slug with -api, -auth or -my, and names below the slug, compared
  // without regard to case. Other endings such as -web are refused, and www, my and platform stay
  // refused even for a slug of that very name. The last row has a good host but a slug that is not
  // valid.
  const Case cases[] = {
      {"acme.zarvel.app", "acme", true},
      {"acme-api.zarvel.app", "acme", true},
      {"acme-auth.zarvel.app", "acme", true},
      {"acme-my.zarvel.app", "acme", true},
      {"files.eu.acme.zarvel.app", "acme", true},
      {"ACME-API.zarvel.app", "Acme", true},
      {"acme-web.zarvel.app", "acme", false},
      {"acmex.zarvel.app", "acme", false},
      {"acme.other.zarvel.app", "acme", false},
      {"www.zarvel.app", "www", false},
      {"my.zarvel.app", "my", false},
      {"platform.zarvel.app", "platform", false},
      {"zarvel.app", "acme", false},
      {"acme.zarvel.app.evil.com", "acme", false},
      {"acme.zarvel.app", "ac me", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " / " + std::string(c.slug));
    EXPECT_EQ(is_fleet_host(c.host, c.slug, fleet), c.expected);
  }
}

TEST(FirmHosts, RegistrableDomainsAndPublicSuffixes) {
  EXPECT_EQ(registrable_domain("api.acme-cpa.com"), "acme-cpa.com");
  EXPECT_EQ(registrable_domain("api.acme.co.uk"), "acme.co.uk");
  EXPECT_EQ(registrable_domain("api.acme.com.au"), "acme.com.au");
  // The answer on.ca is itself a public suffix, as the check below confirms, so a registrable
  // domain alone does not show that a name has a single owner.
  EXPECT_EQ(registrable_domain("api.on.ca"), "on.ca");
  EXPECT_EQ(registrable_domain("localhost"), "localhost");

  EXPECT_TRUE(is_public_suffix_domain("on.ca"));
  EXPECT_TRUE(is_public_suffix_domain("co.uk"));
  EXPECT_TRUE(is_public_suffix_domain("police.uk"));
  EXPECT_TRUE(is_public_suffix_domain("com.au"));
  EXPECT_TRUE(is_public_suffix_domain("herokuapp.com"));
  EXPECT_TRUE(is_public_suffix_domain("github.io"));
  EXPECT_FALSE(is_public_suffix_domain("acme-cpa.com"));
  EXPECT_FALSE(is_public_suffix_domain("acme.co.uk"));
  // The label on counts as a suffix under ca, not under com.
  EXPECT_FALSE(is_public_suffix_domain("on.com"));
}

TEST(FirmHosts, CustomHostsAreValidOutsideTheFleetSortedUniqueAndAtMostTwenty) {
  // Two of the eight entries survive. The repeated b collapses into one, and the capitalised name
  // is dropped, not lowered as in a parsed URL. The fleet domain, a host under it, a single label
  // and an IP address go too.
  std::vector<std::string> entries{"b.example.com", "a.example.com", "b.example.com", "Caps.example.com",
                                   "acme.zarvel.app", "zarvel.app", "single", "10.0.0.1"};
  EXPECT_EQ(allowed_custom_hosts(entries, fleet), (std::vector<std::string>{"a.example.com", "b.example.com"}));

  std::vector<std::string> many;
  // Builds 21 names in falling order, from hu down to ha. Since hu comes first in the input yet is
  // the one missing from the result, sorting has to come before the cut to twenty.
  for (int i = 20; i >= 0; --i) many.push_back("h" + std::string(1, char('a' + i)) + ".example.com");
  const auto kept = allowed_custom_hosts(many, fleet);
  // Stops the test here on a wrong count, because front and back on an empty vector are undefined.
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_EQ(kept.front(), "ha.example.com");
  EXPECT_EQ(kept.back(), "ht.example.com");
}

}  // namespace
}  // namespace zarvel::drive

/*
 * Pins how a host's configuration is turned into a keychain scope and an optional rule about which
 * hosts the core may talk to. Without a firm slug and domain the core is a single-firm one: it
 * gets default keychain settings and no rule. With both, it must bring its own keychain service,
 * and its API and issuer addresses must belong to that firm. The tests start from one of two base
 * configurations, change a few fields and check either the binding or the exact refusal text.
 */
#include "firm_binding.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using tq::TqConfig;
using tq::api::CredentialScope;

// Must differ from the single firm's service, which a firm-bound core is refused.
constexpr const char* kFirmService = "com.example.fleet.desktop";

// Leaves the firm and keychain fields unset, which is what selects the single-firm path.
TqConfig single_firm() {
  TqConfig config;
  config.api_base_url = "https://api.velmora.example";
  config.oidc_issuer = "https://login.velmora.example";
  config.oidc_client_id = "desktop";
  config.data_dir = "/tmp/unused";
  return config;
}

// The fleet hosts are built from the slug and the domain: acme-api and acme-auth under
// fleet.example. Changing the slug or domain alone therefore also breaks the match with the two
// addresses.
TqConfig acme() {
  auto config = single_firm();
  config.api_base_url = "https://acme-api.fleet.example";
  config.oidc_issuer = "https://acme-auth.fleet.example";
  config.firm_slug = "acme";
  config.firm_domain = "fleet.example";
  config.keychain_service = kFirmService;
  return config;
}

TEST(SingleFirmBinding, UsesTheSingleFirmItemAndChecksNoHost) {
  auto config = single_firm();
  // With no rule there is nothing to hold the address against, so even this text passes.
  config.api_base_url = "not a url";

  const auto binding = tq::firm_binding(config);

  ASSERT_TRUE(binding.has_value()) << binding.error();
  EXPECT_EQ(binding->scope, CredentialScope::velmora());
  EXPECT_FALSE(binding->rule.has_value());
}

TEST(SingleFirmBinding, TheHostsKeychainSettingsReplaceTheDefaultsEvenWhenEmpty) {
  auto config = single_firm();
  // An empty service counts as given and replaces the default, so presence is what is tested, not
  // content. A firm-bound core is refused the same value.
  config.keychain_service = "";
  config.keychain_access_group = "TEAM.other";
  config.firm_custom_domains = std::vector<std::string>{"ignored.example"};

  const auto binding = tq::firm_binding(config);

  ASSERT_TRUE(binding.has_value()) << binding.error();
  EXPECT_EQ(binding->scope, (CredentialScope{"", "oidc_refresh_token", "TEAM.other"}));
}

// Slug and domain are normalized before use: "AcMe" becomes "acme", and "Fleet.Example." loses its
// capitals and its final dot. The slug is also appended to the keychain account, which keeps the
// refresh tokens of two firms apart under one service.
TEST(FirmBinding, ABoundCoreGetsItsOwnItemAndTheRule) {
  auto config = acme();
  config.firm_slug = "AcMe";
  config.firm_domain = "Fleet.Example.";
  config.keychain_access_group = "TEAM.fleet";
  config.firm_custom_domains = std::vector<std::string>{"portal.acme.ca", "Upper.acme.ca"};

  const auto binding = tq::firm_binding(config);

  ASSERT_TRUE(binding.has_value()) << binding.error();
  EXPECT_EQ(binding->scope,
            (CredentialScope{kFirmService, "oidc_refresh_token.acme", "TEAM.fleet"}));
  ASSERT_TRUE(binding->rule.has_value());
  EXPECT_EQ(binding->rule->slug(), "acme");
  EXPECT_EQ(binding->rule->fleet_domain(), "fleet.example");
  // A custom domain with a capital is dropped, not lowercased as the slug is, and the binding
  // still succeeds without it.
  EXPECT_THAT(binding->rule->custom_hosts(), ElementsAre("portal.acme.ca"));
}

TEST(FirmBinding, CustomHostsMayServeBothEndpoints) {
  // Neither host is under fleet.example, so they pass by being listed as custom domains. The
  // issuer may carry a path.
  for (const auto& [api, issuer] :
       {std::pair{"api.acme.ca", "login.acme.ca"}, std::pair{"api.acme.co.uk", "sso.acme.co.uk"}}) {
    auto config = acme();
    config.api_base_url = std::string("https://") + api;
    config.oidc_issuer = std::string("https://") + issuer + "/realms/acme";
    config.firm_custom_domains = std::vector<std::string>{api, issuer};
    EXPECT_TRUE(tq::firm_binding(config).has_value()) << api;
  }
}

TEST(FirmBinding, AnIssuerOnTheDefaultPortPasses) {
  auto config = acme();
  // Port 443 is the default for https, so naming it changes nothing; port 8443 is refused in the
  // table below.
  config.oidc_issuer = "https://acme-auth.fleet.example:443/";
  EXPECT_TRUE(tq::firm_binding(config).has_value());
}

// The change is a plain function pointer, so its lambdas cannot capture. The text is a std::string
// because some rows build it at run time.
struct RefusalCase {
  const char* name;
  void (*change)(TqConfig&);
  std::string text;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class FirmBindingRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(FirmBindingRefusal, AnswersTheFirstFailingStepsText) {
  // A fresh configuration for each row, so a change cannot leak into the next one.
  auto config = acme();
  GetParam().change(config);

  const auto binding = tq::firm_binding(config);

  ASSERT_FALSE(binding.has_value());
  EXPECT_EQ(binding.error(), GetParam().text);
}

// The rows follow the order of the checks: slug and domain given together, their shape, the
// keychain service, the access group, then the API address and the issuer. A row with one fault
// must get past the earlier checks. The slug of 64 characters is one over the DNS limit of 63 for
// a label, and the empty slug leaves two spaces in a row in its message.
INSTANTIATE_TEST_SUITE_P(
    Steps, FirmBindingRefusal,
    testing::Values(
        RefusalCase{"domain_without_slug", [](TqConfig& c) { c.firm_slug.reset(); },
                    "firm_domain was given without firm_slug"},
        RefusalCase{"slug_without_domain", [](TqConfig& c) { c.firm_domain.reset(); },
                    "firm_slug was given without firm_domain"},
        RefusalCase{"empty_slug", [](TqConfig& c) { c.firm_slug = ""; },
                    "not a firm slug / fleet domain:  / fleet.example"},
        RefusalCase{"slug_leading_hyphen", [](TqConfig& c) { c.firm_slug = "-acme"; },
                    "not a firm slug / fleet domain: -acme / fleet.example"},
        RefusalCase{"slug_trailing_hyphen", [](TqConfig& c) { c.firm_slug = "acme-"; },
                    "not a firm slug / fleet domain: acme- / fleet.example"},
        RefusalCase{"slug_underscore_quoted_as_configured",
                    [](TqConfig& c) {
                      // Only the underscore is at fault here. The message repeats both values as
                      // configured, capitals and final dot included, so the host can find them in
                      // its settings.
                      c.firm_slug = "Ac_me";
                      c.firm_domain = "Fleet.Example.";
                    },
                    "not a firm slug / fleet domain: Ac_me / Fleet.Example."},
        RefusalCase{"slug_64_characters", [](TqConfig& c) { c.firm_slug = std::string(64, 'a'); },
                    "not a firm slug / fleet domain: " + std::string(64, 'a') + " / fleet.example"},
        RefusalCase{"one_label_domain", [](TqConfig& c) { c.firm_domain = "localhost"; },
                    "not a firm slug / fleet domain: acme / localhost"},
        RefusalCase{"numeric_last_label", [](TqConfig& c) { c.firm_domain = "example.123"; },
                    "not a firm slug / fleet domain: acme / example.123"},
        RefusalCase{"no_keychain_service", [](TqConfig& c) { c.keychain_service.reset(); },
                    "a firm-bound core needs its own keychain_service"},
        RefusalCase{"empty_keychain_service", [](TqConfig& c) { c.keychain_service = ""; },
                    "a firm-bound core needs its own keychain_service"},
        RefusalCase{
            "single_firm_keychain_service",
            [](TqConfig& c) { c.keychain_service = std::string(tq::api::kVelmoraKeychainService); },
            "a firm-bound core needs its own keychain_service"},
        RefusalCase{"single_firm_access_group",
                    [](TqConfig& c) {
                      // The service is still the firm's own, so this gets past the service check
                      // and fails on the group.
                      c.keychain_access_group = std::string(tq::api::kVelmoraAccessGroup);
                    },
                    "a firm-bound core may not use Velmora CPA's access group"},
        RefusalCase{"keychain_checked_before_hosts",
                    [](TqConfig& c) {
                      // Two faults at once; the text shows which check ran first.
                      c.keychain_service.reset();
                      c.api_base_url = "https://evil.example";
                    },
                    "a firm-bound core needs its own keychain_service"},
        RefusalCase{"api_and_issuer_share_a_host",
                    [](TqConfig& c) {
                      // Neither address has the -api or -auth host name, and the message names the
                      // API because it is checked before the issuer.
                      c.api_base_url = "https://acme.fleet.example";
                      c.oidc_issuer = "https://acme.fleet.example";
                    },
                    "api_base_url https://acme.fleet.example is not a host of firm acme"},
        RefusalCase{"api_of_another_firm",
                    [](TqConfig& c) {
                      // The message shows the normalized slug, "acme" for "ACME", but quotes the
                      // address whole, with its path and final slash.
                      c.firm_slug = "ACME";
                      c.api_base_url = "https://other-api.fleet.example/v1/";
                    },
                    "api_base_url https://other-api.fleet.example/v1/ is not a host of firm acme"},
        RefusalCase{"custom_hosts_on_public_suffix",
                    [](TqConfig& c) {
                      // Both hosts are listed as custom domains and are still refused, so being
                      // listed is not enough on its own.
                      c.api_base_url = "https://api.acme.on.ca";
                      c.oidc_issuer = "https://login.acme.on.ca";
                      c.firm_custom_domains =
                          std::vector<std::string>{"api.acme.on.ca", "login.acme.on.ca"};
                    },
                    "api_base_url https://api.acme.on.ca is not a host of firm acme"},
        RefusalCase{"issuer_port_8443",
                    [](TqConfig& c) { c.oidc_issuer = "https://acme-auth.fleet.example:8443"; },
                    "oidc_issuer https://acme-auth.fleet.example:8443 is not a host of firm acme"},
        RefusalCase{"issuer_with_user",
                    [](TqConfig& c) { c.oidc_issuer = "https://me@acme-auth.fleet.example"; },
                    "oidc_issuer https://me@acme-auth.fleet.example is not a host of firm acme"},
        RefusalCase{"issuer_http",
                    [](TqConfig& c) { c.oidc_issuer = "http://acme-auth.fleet.example"; },
                    "oidc_issuer http://acme-auth.fleet.example is not a host of firm acme"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

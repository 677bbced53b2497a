/*
 * Checks the values that Config and CredentialScope derive from their inputs, without any network
 * or stored state. The product name runs as a table of cases through one parameterised test, where
 * the configured text goes in and the displayed text is compared. The credential tests compare
 * whole scopes, and the path test sets a data directory and takes each derived path apart. Every
 * test builds its own objects, so their order does not matter.
 */
#include "tq/api/config.hpp"

#include <gtest/gtest.h>

namespace {

using tq::api::Config;
using tq::api::CredentialScope;

struct ProductNameCase {
  const char* name;
  std::optional<std::string> configured;
  std::string shown;
};

// GoogleTest finds this overload by argument lookup and prints the case's name in reports, which
// matters for values made of blanks or invalid UTF-8.
void PrintTo(const ProductNameCase& c, std::ostream* out) { *out << c.name; }

class ProductName : public testing::TestWithParam<ProductNameCase> {};

TEST_P(ProductName, BlankNamesFallBackAndOthersStayAsConfigured) {
  Config config;
  config.product_name = GetParam().configured;
  EXPECT_EQ(config.display_product_name(), GetParam().shown);
}

// The lambda turns the case name into part of the test name, so names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProductName,
    testing::Values(ProductNameCase{"absent", std::nullopt, "Velmora CPA"},
                    ProductNameCase{"empty", "", "Velmora CPA"},
                    ProductNameCase{"ascii_blanks", " \t\r\n ", "Velmora CPA"},
                    // No-break, ideographic and line-separator spaces are white space too.
                    ProductNameCase{"unicode_blanks", "\u00A0\u3000\u2028", "Velmora CPA"},
                    ProductNameCase{"padded_name_untrimmed", "  Acme Tax \u00A0",
                                    "  Acme Tax \u00A0"},
                    // A zero-width space is not white space.
                    ProductNameCase{"zero_width_space", "\u200B", "\u200B"},
                    ProductNameCase{"not_utf8", "\xFF", "\xFF"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CredentialScopeTest, TheSingleFirmItemUsesTheBuildConstants) {
  const auto scope = CredentialScope::velmora();
  EXPECT_EQ(scope.service, tq::api::kVelmoraKeychainService);
  EXPECT_EQ(scope.account, "oidc_refresh_token");
  EXPECT_EQ(scope.access_group, std::optional<std::string>(tq::api::kVelmoraAccessGroup));
}

// Lowering is limited to A to Z: in the last case C, M and E change while the leading Ä stays. The
// service and the access group pass through untouched, even when the service is empty.
TEST(CredentialScopeTest, AFirmsAccountLowersOnlyTheAsciiLettersOfTheSlug) {
  EXPECT_EQ(CredentialScope::for_firm("svc", "AcMe-Tax", std::nullopt),
            (CredentialScope{"svc", "oidc_refresh_token.acme-tax", std::nullopt}));
  EXPECT_EQ(CredentialScope::for_firm("svc", "acme", "TEAM.group"),
            (CredentialScope{"svc", "oidc_refresh_token.acme", "TEAM.group"}));
  EXPECT_EQ(CredentialScope::for_firm("", "\u00C4CME", std::nullopt).account,
            "oidc_refresh_token.\u00C4cme");
}

TEST(ConfigPaths, EachEntryIsOneMoreComponentOfTheDataDirectory) {
  Config config;
  config.data_dir = "/var/data/firm";

  // Checking both the parent and the last component rules out a deeper path as well as a wrong
  // name.
  const std::pair<std::filesystem::path, const char*> entries[] = {
      {config.state_db_path(), "state.sqlite3"},
      {config.cache_dir(), "cache"},
      {config.print_spool_dir(), "print-spool"},
      {config.message_attachments_dir(), "message-attachments"},
      {config.logs_dir(), "logs"},
  };
  for (const auto& [path, name] : entries) {
    EXPECT_EQ(path.parent_path(), config.data_dir) << name;
    EXPECT_EQ(path.filename(), name);
  }
}

}  // namespace

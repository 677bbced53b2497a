/*
 * Settles which keychain entry holds a refresh token, for the built-in product or for a firm, and
 * which product name is displayed.
 */
#include "tq/api/config.hpp"

#include "tq/base/ascii_text.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {
constexpr std::string_view kRefreshTokenAccount = "oidc_refresh_token";
constexpr std::string_view kBuiltInProductName = "Velmora CPA";
}  // namespace

CredentialScope CredentialScope::velmora() {
  return {std::string(kVelmoraKeychainService), std::string(kRefreshTokenAccount),
          std::string(kVelmoraAccessGroup)};
}

CredentialScope CredentialScope::for_firm(std::string service, std::string_view slug,
                                          std::optional<std::string> access_group) {
  // The slug "Acme" gives "oidc_refresh_token.acme"; slugs that differ only in ASCII case share
  // one account.
  std::string account(kRefreshTokenAccount);
  account += '.';
  account += base::ascii_lower(slug);
  return {std::move(service), std::move(account), std::move(access_group)};
}

std::string Config::display_product_name() const {
  // A name of nothing but white space counts as missing.
  if (product_name && !base::is_blank(*product_name)) return *product_name;
  return std::string(kBuiltInProductName);
}

}  // namespace tq::api

#include "tq/api/config.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "ascii_case.hpp"

namespace tq::api {

namespace {
constexpr std::string_view kRefreshTokenAccount = "oidc_refresh_token";
constexpr std::string_view kBuiltInProductName = "Velmora CPA";

// Blank in the Unicode sense (White_Space), so that a name made of no-break or ideographic
// spaces counts as blank too. Bytes that are not UTF-8 are not white space.
bool is_blank(std::string_view text) {
  const auto length = static_cast<std::int32_t>(text.size());
  std::int32_t offset = 0;
  while (offset < length) {
    UChar32 code_point = 0;
    U8_NEXT(text.data(), offset, length, code_point);
    if (code_point < 0 || !u_isUWhiteSpace(code_point)) return false;
  }
  return true;
}
}  // namespace

CredentialScope CredentialScope::velmora() {
  return {std::string(kVelmoraKeychainService), std::string(kRefreshTokenAccount),
          std::string(kVelmoraAccessGroup)};
}

CredentialScope CredentialScope::for_firm(std::string service, std::string_view slug,
                                          std::optional<std::string> access_group) {
  std::string account(kRefreshTokenAccount);
  account += '.';
  account += ascii_lower(slug);
  return {std::move(service), std::move(account), std::move(access_group)};
}

std::string Config::display_product_name() const {
  if (product_name && !is_blank(*product_name)) return *product_name;
  return std::string(kBuiltInProductName);
}

}  // namespace tq::api

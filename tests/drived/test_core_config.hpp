#pragma once

// The configuration of a core under test: a single-firm core whose API lies under `api_base_url`
// on the fake firm, signing in at `issuer`, keeping its refresh token under `keychain_service`.

#include <filesystem>
#include <string>

#include "tq/api/config.hpp"

namespace tq::drived::testing {

inline api::Config test_core_config(std::string api_base_url, std::string issuer, std::filesystem::path data_dir,
                                    std::string keychain_service) {
  return api::Config{.api_base_url = std::move(api_base_url),
                     .oidc_issuer = std::move(issuer),
                     .oidc_client_id = "desktop",
                     .data_dir = std::move(data_dir),
                     .credential_scope = api::CredentialScope{std::move(keychain_service), "refresh", std::nullopt},
                     .firm_rule = std::nullopt,
                     .product_name = std::nullopt};
}

}  // namespace tq::drived::testing

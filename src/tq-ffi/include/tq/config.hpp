#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tq {

// What the hosting process hands the core at construction.
struct TqConfig {
  std::string api_base_url{};
  std::string oidc_issuer{};
  std::string oidc_client_id{};
  std::string data_dir{};
  std::optional<std::string> keychain_service{};
  std::optional<std::string> keychain_access_group{};
  std::optional<std::string> firm_slug{};
  std::optional<std::string> firm_domain{};
  std::optional<std::vector<std::string>> firm_custom_domains{};
  std::optional<std::string> product_name{};
};

}  // namespace tq

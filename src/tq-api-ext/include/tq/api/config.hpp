#pragma once

// The core's configuration, fixed at construction, and the names of the entries it keeps in
// its data directory.

#include <filesystem>
#include <optional>
#include <string>

#include "tq/api/host_rules.hpp"

namespace tq::api {

// The keychain item that holds the refresh token.
struct CredentialScope {
  std::string service;
  std::string account;
  std::optional<std::string> access_group;  // absent: the login keychain only

  // The single-firm build's own item.
  static CredentialScope velmora();
  // A firm-bound core's item: account "oidc_refresh_token." and the slug (ASCII lower-cased).
  static CredentialScope for_firm(std::string service, std::string_view slug,
                                  std::optional<std::string> access_group);

  friend bool operator==(const CredentialScope&, const CredentialScope&) = default;
};

// The single-firm build's keychain coordinates; a firm-bound core may use neither.
inline constexpr std::string_view kVelmoraKeychainService = "com.velmora.cpa.desktop";
inline constexpr std::string_view kVelmoraAccessGroup = "7Q2V9M4KXD.com.velmora.cpa.shared";

struct Config {
  std::string api_base_url;
  std::string oidc_issuer;
  std::string oidc_client_id;
  std::filesystem::path data_dir;
  CredentialScope credential_scope;
  std::optional<FirmHostRule> firm_rule;
  std::optional<std::string> product_name;

  // The configured name unless it is blank, else "Velmora CPA".
  std::string display_product_name() const;

  std::filesystem::path state_db_path() const { return data_dir / "state.sqlite3"; }
  std::filesystem::path cache_dir() const { return data_dir / "cache"; }
  std::filesystem::path print_spool_dir() const { return data_dir / "print-spool"; }
  std::filesystem::path message_attachments_dir() const { return data_dir / "message-attachments"; }
  std::filesystem::path logs_dir() const { return data_dir / "logs"; }
};

}  // namespace tq::api

#pragma once

// Shared pieces of the sign-in tests: a temporary data folder, token answers as a sign-in
// server writes them, a configuration pointed at the fake firm, and running tasks on the
// runtime.


#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <tq/testing/run_on_runtime.hpp>
#include <tq/testing/temp_folder.hpp>

#include "tq/api/auth/auth_settings.hpp"
#include "tq/api/config.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/json_record.hpp"
#include "tq/base/runtime.hpp"

namespace tq::api::testing {

using namespace std::chrono_literals;

using tq::testing::run_on_runtime;
using tq::testing::TempFolder;

inline std::string base64url(std::string_view text) {
  return base::base64_encode(text, base::Base64Alphabet::url, base::Base64Padding::unpadded);
}

// An ID token whose payload holds `claims`; its signature is never checked.
inline std::string id_token_with(const nlohmann::json& claims) {
  return base64url(R"({"alg":"RS256","typ":"JWT"})") + "." + base64url(claims.dump()) + ".c2lnbmF0dXJl";
}

inline std::string token_answer(const std::string& access, const std::optional<std::string>& refresh = std::nullopt,
                                const std::optional<std::string>& id_token = std::nullopt) {
  nlohmann::json answer = {{"access_token", access}, {"token_type", "Bearer"}, {"expires_in", 3600}};
  if (refresh) answer["refresh_token"] = *refresh;
  if (id_token) answer["id_token"] = *id_token;
  return answer.dump();
}

inline std::string discovery_document(const std::string& issuer) {
  return nlohmann::json{{"issuer", issuer},
                        {"authorization_endpoint", issuer + "/authorize"},
                        {"token_endpoint", issuer + "/token"}}
      .dump();
}

inline constexpr std::string_view kClientId = "desktop-test";

// A single-firm configuration whose API and issuer are `base_url`, with the token in the login
// keychain under an account of its own.
inline Config config_for(const std::string& base_url, const std::filesystem::path& data_dir,
                         std::string account = "oidc_refresh_token") {
  Config config;
  config.api_base_url = base_url;
  config.oidc_issuer = base_url;
  config.oidc_client_id = std::string(kClientId);
  config.data_dir = data_dir;
  config.credential_scope = CredentialScope{"com.example.tq.auth-test", std::move(account), std::nullopt};
  return config;
}

// Waits that a test may sit through.
inline AuthSettings quick_settings() {
  AuthSettings settings;
  settings.request_timeout = 20s;
  settings.redirect_deadline = 60s;
  settings.redirect_read_timeout = 5s;
  return settings;
}

}  // namespace tq::api::testing

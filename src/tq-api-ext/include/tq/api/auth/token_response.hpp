#pragma once

// What the sign-in server's token endpoint answers, and the claims the core takes from the ID
// token it carries. Keys not listed are ignored; null counts as absent; a value of another type
// fails the whole record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tq::api {

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;  // read, not used
};

// The token endpoint's error body.
struct OAuthError {
  std::string error;
};

struct IdClaims {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> preferred_username;
};

// The claims of an ID token's payload (the part between its first and second "."), decoded as
// unpadded Base64url; none when any step fails. Neither the signature nor any other claim is
// checked: the token comes straight from the sign-in server over TLS.
std::optional<IdClaims> id_token_claims(std::string_view id_token);

}  // namespace tq::api

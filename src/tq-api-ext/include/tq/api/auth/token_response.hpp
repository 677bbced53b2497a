#pragma once

// What the sign-in server's token endpoint answers, and the claims the core takes from the ID
// token it carries. Keys not listed are ignored; null counts as absent; a value of another type
// fails the whole record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "tq/base/json_record.hpp"

namespace tq::api {

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::int64_t> expires_in;  // read, not used
};

inline auto json_fields(std::type_identity<TokenResponse>) {
  using R = TokenResponse;
  return base::JsonFields<R>()
      .required("access_token", &R::access_token)
      .optional("refresh_token", &R::refresh_token)
      .optional("id_token", &R::id_token)
      .optional("expires_in", &R::expires_in);
}

// The token endpoint's error body.
struct OAuthError {
  std::string error;
};

inline auto json_fields(std::type_identity<OAuthError>) {
  return base::JsonFields<OAuthError>().required("error", &OAuthError::error);
}

struct IdClaims {
  std::optional<std::string> name;
  std::optional<std::string> email;
  std::optional<std::string> preferred_username;
};

inline auto json_fields(std::type_identity<IdClaims>) {
  using R = IdClaims;
  return base::JsonFields<R>()
      .optional("name", &R::name)
      .optional("email", &R::email)
      .optional("preferred_username", &R::preferred_username);
}

// The claims of an ID token's payload (the part between its first and second "."), decoded as
// unpadded Base64url; none when any step fails. Neither the signature nor any other claim is
// checked: the token comes straight from the sign-in server over TLS.
std::optional<IdClaims> id_token_claims(std::string_view id_token);

}  // namespace tq::api

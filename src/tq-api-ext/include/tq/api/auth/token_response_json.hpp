#pragma once

// The JSON keys of the token endpoint's replies and of the ID token's claims, for the
// translation units that read them.

#include <type_traits>

#include "tq/api/auth/token_response.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<TokenResponse>) {
  using R = TokenResponse;
  return base::JsonFields<R>()
      .required("access_token", &R::access_token)
      .optional("refresh_token", &R::refresh_token)
      .optional("id_token", &R::id_token)
      .optional("expires_in", &R::expires_in);
}

inline auto json_fields(std::type_identity<OAuthError>) {
  return base::JsonFields<OAuthError>().required("error", &OAuthError::error);
}

inline auto json_fields(std::type_identity<IdClaims>) {
  using R = IdClaims;
  return base::JsonFields<R>()
      .optional("name", &R::name)
      .optional("email", &R::email)
      .optional("preferred_username", &R::preferred_username);
}

}  // namespace tq::api

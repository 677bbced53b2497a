#pragma once

// The JSON keys of the discovery replies, for the translation units that read them.

#include <type_traits>

#include "tq/api/auth/discovery.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<Endpoints>) {
  using R = Endpoints;
  return base::JsonFields<R>()
      .required("authorization_endpoint", &R::authorization_endpoint)
      .required("token_endpoint", &R::token_endpoint)
      .optional("device_authorization_endpoint", &R::device_authorization_endpoint)
      .optional("revocation_endpoint", &R::revocation_endpoint);
}

inline auto json_fields(std::type_identity<DiscoveryHint>) {
  using R = DiscoveryHint;
  return base::JsonFields<R>().optional("issuer", &R::issuer).optional("clientId", &R::client_id);
}

}  // namespace tq::api

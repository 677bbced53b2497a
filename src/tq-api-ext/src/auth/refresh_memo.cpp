/*
 * Sorts failed refreshes: three kinds of error are remembered unchanged, others as network errors
 * with the same text, and a refused grant is told from other refusals.
 */
#include "tq/api/auth/refresh_memo.hpp"

#include "tq/api/auth/token_response_json.hpp"

namespace tq::api {

RememberedFailure RememberedFailure::of(const ApiError& error) {
  switch (error.kind()) {
    case ApiError::Kind::Unauthenticated:
    case ApiError::Kind::Http:
    case ApiError::Kind::Keyring: return RememberedFailure(error);
    default: return RememberedFailure(ApiError::network(error.to_string()));
  }
}

GrantOutcome classify_refresh_400(std::uint16_t status, std::string body) {
  const auto error = base::decode_json<OAuthError>(body);
  // A body that does not decode counts as Declined too.
  if (error && error->error == "invalid_grant") return InvalidGrant{};
  return Declined{status, std::move(body)};
}

}  // namespace tq::api

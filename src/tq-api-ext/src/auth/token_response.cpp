#include "tq/api/auth/token_response.hpp"

#include "tq/api/auth/token_response_json.hpp"
#include "tq/base/encoding.hpp"

namespace tq::api {

namespace {

// The text between the first and the second ".", or everything after the first when there is
// no second; none without a ".".
std::optional<std::string_view> payload_of(std::string_view token) {
  const auto first = token.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto rest = token.substr(first + 1);
  return rest.substr(0, rest.find('.'));
}

}  // namespace

std::optional<IdClaims> id_token_claims(std::string_view id_token) {
  const auto payload = payload_of(id_token);
  if (!payload) return std::nullopt;
  const auto bytes = base::base64_decode(*payload, base::Base64Alphabet::url, base::Base64Padding::unpadded);
  if (!bytes) return std::nullopt;
  auto claims = base::decode_json<IdClaims>(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!claims) return std::nullopt;
  return std::move(*claims);
}

}  // namespace tq::api

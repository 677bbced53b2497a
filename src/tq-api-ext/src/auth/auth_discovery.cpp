// Auth::resolved: the API's hint, the issuer's discovery document, and the legacy layout when
// the document cannot be used.

#include "auth_log.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/auth/discovery_json.hpp"
#include "url_text.hpp"

namespace tq::api {

namespace http = base::http;
using detail::auth_log;

namespace {

bool is_success(const http::Response& response) { return response.status >= 200 && response.status <= 299; }

// Folds a failed request, a status outside 200 to 299, a broken-off body and undecodable JSON into
// one empty result, so callers only ask whether there is a record.
template <class Record>
std::optional<Record> record_of(const std::optional<http::Response>& response) {
  if (!response || !is_success(*response) || response->body_failure) return std::nullopt;
  auto record = base::decode_json<Record>(response->body);
  if (!record) return std::nullopt;
  return std::move(*record);
}

}  // namespace

// Returns a copy made under the lock, so no caller keeps a reference that a concurrent resolved()
// could overwrite.
std::optional<Resolved> Auth::cached_resolved() {
  std::scoped_lock lock(resolved_lock_);
  return resolved_;
}

Task<std::optional<DiscoveryHint>> Auth::fetch_hint() {
  const std::string base = detail::without_trailing_slashes(config_.api_base_url);
  co_return record_of<DiscoveryHint>(co_await get(base + "/auth/discovery?client=desktop"));
}

Task<std::optional<Endpoints>> Auth::fetch_endpoints(const std::string& issuer) {
  co_return record_of<Endpoints>(co_await get(issuer + "/.well-known/openid-configuration"));
}

// Only a refused issuer ends in an error. A failed hint or discovery request merely moves on to
// the next source.
Task<std::expected<Resolved, ApiError>> Auth::resolved() {
  if (auto cached = cached_resolved()) co_return std::move(*cached);
  const std::string configured = detail::without_trailing_slashes(config_.oidc_issuer);
  const auto hint = co_await fetch_hint();
  const auto hinted_issuer = hint ? hint->issuer : std::nullopt;
  auto issuer = choose_issuer(hinted_issuer, configured, config_.firm_rule);
  if (!issuer) {
    auth_log().warn("oidc issuer REFUSED: " + issuer.error().debug_text());
    co_return std::unexpected(issuer.error().to_api_error());
  }
  // An empty client id in the hint counts as absent, so the configured one is used.
  const bool hint_names_client = hint && hint->client_id && !hint->client_id->empty();
  const std::string client_id = hint_names_client ? *hint->client_id : config_.oidc_client_id;

  if (const auto endpoints = co_await fetch_endpoints(*issuer)) {
    // The document is used and cached only once its endpoints pass the origin check against the
    // issuer and the API.
    if (auto valid = validate_endpoints(*issuer, config_.api_base_url, *endpoints); valid) {
      Resolved discovered{*issuer, client_id, *endpoints};
      {
        // The inner scope ends the lock before the coroutine returns; no co_await may come inside
        // it.
        std::scoped_lock lock(resolved_lock_);
        resolved_ = discovered;
      }
      co_return discovered;
    } else {
      auth_log().warn("oidc discovery REFUSED at " + *issuer + ": " + valid.error());
    }
  }
  auth_log().warn("oidc discovery unavailable at " + *issuer + " \u2014 using the legacy layout");
  // This fallback is not written to resolved_, so the next call asks for the hint and the document
  // again instead of keeping the guessed paths for the holder's lifetime.
  co_return Resolved{*issuer, client_id, Endpoints::defaults(*issuer)};
}

}  // namespace tq::api

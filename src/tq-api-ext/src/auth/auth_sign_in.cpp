// Browser sign-in: PKCE, the loopback redirect and the code exchange.

#include "tq/api/auth/auth.hpp"
#include "tq/api/auth/browser.hpp"
#include "tq/api/auth/loopback_redirect.hpp"
#include "tq/api/auth/refresh_lease.hpp"

namespace tq::api {

namespace {

// In OpenID Connect, offline_access is the scope that asks for a refresh token, which the stored
// session depends on.
constexpr std::string_view kScope = "openid profile email offline_access";

}  // namespace

std::string Auth::authorize_url(const Resolved& resolved, const Pkce& pkce, std::string_view state,
                                std::string_view redirect_uri) {
  const std::string& endpoint = resolved.endpoints.authorization_endpoint;
  const auto fragment_at = endpoint.find('#');
  std::string url = endpoint.substr(0, fragment_at);
  const auto query_at = url.find('?');
  if (query_at == std::string::npos) {
    url += '?';
  } else if (query_at + 1 < url.size()) {
    // A query that is just a bare question mark needs no separator.
    url += '&';
  }
  url += base::form_urlencode({{"client_id", resolved.client_id},
                               {"response_type", "code"},
                               {"scope", std::string(kScope)},
                               {"redirect_uri", std::string(redirect_uri)},
                               {"state", std::string(state)},
                               {"code_challenge", pkce.challenge},
                               {"code_challenge_method", "S256"}});
  if (fragment_at != std::string::npos) url += endpoint.substr(fragment_at);
  return url;
}

Task<std::expected<AuthState, ApiError>> Auth::sign_in() {
  const Pkce pkce = Pkce::generate();
  const std::string state = random_token();
  // The listener is bound first because its port becomes part of the redirect URI, and it must be
  // listening before the browser can be sent back.
  auto listener = LoopbackListener::bind();
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  const std::string redirect_uri = redirect_uri_for(listener->port());

  const auto resolved = co_await this->resolved();
  if (!resolved) co_return std::unexpected(resolved.error());
  if (auto opened = open_in_browser(authorize_url(*resolved, pkce, state, redirect_uri)); !opened) {
    co_return std::unexpected(std::move(opened.error()));
  }
  // The clock starts after the browser was launched, so slow discovery does not shorten the user's
  // time to sign in.
  const auto deadline = std::chrono::steady_clock::now() + settings_.redirect_deadline;
  auto code = co_await listener->wait_for_code(state, config_.display_product_name(), deadline,
                                               settings_.redirect_read_timeout);
  if (!code) co_return std::unexpected(std::move(code.error()));
  co_return co_await exchange_code(std::move(*code), pkce.verifier, redirect_uri);
}

Task<std::expected<AuthState, ApiError>> Auth::exchange_code(std::string code, std::string verifier,
                                                             std::string redirect_uri) {
  // After a successful discovery this comes from the cache; after the legacy fallback it runs
  // discovery again.
  const auto resolved = co_await this->resolved();
  if (!resolved) co_return std::unexpected(resolved.error());
  // OAuth requires the redirect URI to equal the one in the authorization request, and the
  // verifier must be the one whose challenge was sent there.
  base::FormFields form{{"grant_type", "authorization_code"},
                        {"code", std::move(code)},
                        {"redirect_uri", std::move(redirect_uri)},
                        {"client_id", resolved->client_id},
                        {"code_verifier", std::move(verifier)}};
  const auto response = co_await post_form(resolved->endpoints.token_endpoint, std::move(form));
  if (!response) co_return std::unexpected(response.error());
  // The lease covers only the token application, never the wait for the browser.
  const auto lease = co_await acquire_refresh_lease();
  if (!lease) co_return std::unexpected(lease.error());
  // Resetting under the lease, before the new tokens are applied, keeps a remembered failure of
  // the old session from answering the first refresh of the new one.
  reset_refresh_memo();
  co_return apply_token_response(*response);
}

}  // namespace tq::api

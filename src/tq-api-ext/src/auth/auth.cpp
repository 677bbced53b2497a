// The holder itself: construction, the session it reports, token application and sign-out.

#include "tq/api/auth/auth.hpp"

#include "tq/api/auth/identity_file.hpp"
#include "tq/api/auth/refresh_lease.hpp"
#include "tq/api/auth/token_response_json.hpp"
#include "tq/api/token_store.hpp"
#include "tq/base/files.hpp"

namespace tq::api {

namespace http = base::http;

namespace {

// The timeouts come from the transport's settings, so the holder's own calls connect and read
// under the same limits as the API calls.
std::shared_ptr<const http::Client> sign_in_client(const TransportSettings& settings) {
  http::ClientSettings built;
  built.user_agent = transport_user_agent();
  built.connect_timeout = settings.connect_timeout;
  built.read_timeout = settings.read_timeout;
  return std::make_shared<const http::Client>(std::move(built));
}

// The staff member's name and e-mail as this token answer's ID token gives them.
StoredIdentity identity_of(const std::optional<std::string>& id_token) {
  // A missing or undecodable ID token gives an empty identity rather than an error. The preferred
  // username stands in only when the name claim is absent.
  const auto claims = id_token ? id_token_claims(*id_token) : std::nullopt;
  if (!claims) return {};
  return StoredIdentity{claims->name ? claims->name : claims->preferred_username, claims->email};
}

}  // namespace

// The client is built from the member transport_, since the parameter has already been moved from.
// Members initialise in declaration order, so transport_ must stay declared ahead of client_.
Auth::Auth(Config config, Transport transport, AuthSettings settings)
    : config_(std::move(config)),
      transport_(std::move(transport)),
      settings_(settings),
      client_(sign_in_client(transport_.settings())) {}

Auth::~Auth() = default;

// Tells a store that could not be read (error) from one without a token (false). It looks at
// presence only, so true does not mean the server still accepts the token.
std::expected<bool, ApiError> Auth::session_stored() const {
  const auto token = get_in(config_.credential_scope);
  if (!token) return std::unexpected(token.error());
  return token->has_value();
}

AuthState Auth::auth_state() const {
  // A store error counts as signed out here; session_stored keeps the difference.
  if (!session_stored().value_or(false)) return AuthState{};
  const auto identity = read_identity_file(config_.data_dir).value_or(StoredIdentity{});
  return AuthState{true, identity.staff_name, identity.email};
}

std::expected<AuthState, ApiError> Auth::apply_token_body(std::string_view body) {
  auto response = base::decode_json<TokenResponse>(body);
  if (!response) {
    return std::unexpected(ApiError::other(WrappedError("token response: " + response.error().to_string())));
  }
  transport_.set_access_token(response->access_token);
  // An answer without a refresh token leaves the stored one in place, as OAuth lets a server keep
  // the old token valid.
  if (response->refresh_token) {
    if (auto stored = set_in(config_.credential_scope, *response->refresh_token); !stored) {
      return std::unexpected(std::move(stored.error()));
    }
  }
  const StoredIdentity identity = identity_of(response->id_token);
  if (identity.staff_name || identity.email) {
    // Without the file the session simply has no name to show; the sign-in still stands.
    static_cast<void>(base::create_private_directories(config_.data_dir));
    static_cast<void>(write_identity_file(config_.data_dir, identity));
  }
  return AuthState{true, identity.staff_name, identity.email};
}

void Auth::reset_refresh_memo() {
  // The new generation makes record_outcome drop a refresh that began before. If it noted
  // generation 4 and this call makes it 5, its result is ignored.
  auto memo = memo_.lock_or_throw();
  memo->generation += 1;
  memo->last_failure.reset();
}

std::expected<void, ApiError> Auth::sign_out() {
  // Without the lease nothing is removed. It stays in scope until sign_out_locked returns, so a
  // refresh that takes the same lease cannot store a token halfway through.
  const auto lease = acquire_refresh_lease_blocking();
  if (!lease) return std::unexpected(lease.error());
  sign_out_locked();
  return {};
}

Task<std::expected<void, ApiError>> Auth::sign_out_async() {
  const auto lease = co_await acquire_refresh_lease();
  if (!lease) co_return std::unexpected(lease.error());
  sign_out_locked();
  co_return std::expected<void, ApiError>{};
}

// The caller must already hold the refresh lease. This method does not take it, because the
// refresh path calls it while holding one.
void Auth::sign_out_locked() {
  reset_refresh_memo();
  transport_.set_access_token(std::nullopt);
  delete_in(config_.credential_scope);
  remove_identity_file(config_.data_dir);
}

void Auth::purge_credentials() { static_cast<void>(sign_out()); }

Task<void> Auth::purge_credentials_async() { static_cast<void>(co_await sign_out_async()); }

}  // namespace tq::api

#pragma once

// The sign-in holder: the one object of a core that knows whether a staff member is signed in,
// and that keeps the session's tokens where the rest of the core finds them: the access token
// in the Transport's shared bearer cell, the refresh token in the keychain (token_store.hpp),
// the name and e-mail in "identity.json". It discovers the sign-in server, signs the staff
// member in through the browser, and refreshes the tokens under the refresh lease.
//
// One per core, shared: every member may be called from any thread at the same time. Tasks
// returned by its coroutines use the holder, which must outlive them (hold it by shared_ptr).
// Keychain calls run on the calling thread; lease waits of the coroutines run on the blocking
// pool.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tq/api/api_error.hpp"
#include "tq/api/auth/auth_settings.hpp"
#include "tq/api/auth/discovery.hpp"
#include "tq/api/auth/pkce.hpp"
#include "tq/api/auth/refresh_memo.hpp"
#include "tq/api/config.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/named_mutex.hpp"
#include "tq/base/sync.hpp"

namespace tq::api {

struct AuthState {
  bool signed_in = false;
  std::optional<std::string> staff_name;
  std::optional<std::string> email;

  friend bool operator==(const AuthState&, const AuthState&) = default;
};

class Auth {
 public:
  // `transport` shares its bearer cell with the core's own handle. Builds the holder's own
  // HTTP client: the transport's standard settings, no bearer token, no device header.
  Auth(Config config, Transport transport, AuthSettings settings = {});
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;
  ~Auth();

  const Config& config() const { return config_; }

  // Signed in exactly while a refresh token is stored; the name and e-mail from
  // "identity.json". A keychain failure reads as signed out.
  AuthState auth_state() const;

  // Whether a refresh token is stored; the keychain's error when it cannot be read, which says
  // nothing either way.
  std::expected<bool, ApiError> session_stored() const;

  // Applies a token endpoint's answer: the access token becomes the bearer, a refresh token is
  // stored, the ID token's name and e-mail go to "identity.json". Answers the names of this
  // answer's ID token. Other "token response: …" before anything changed when the body does
  // not read; Keyring when the refresh token cannot be stored (the access token stays).
  // Callers hold the refresh lease.
  std::expected<AuthState, ApiError> apply_token_body(std::string_view body);

  // A new memo generation without a remembered failure.
  void reset_refresh_memo();

  // Takes the lease on the calling thread, then forgets the session. Fails only when the lease
  // cannot be taken. Not on the runtime thread: use sign_out_async there.
  std::expected<void, ApiError> sign_out();
  // The same, waiting for the lease on the blocking pool.
  Task<std::expected<void, ApiError>> sign_out_async();
  // Forgets the session: memo reset, bearer cleared, stored token and "identity.json" removed.
  // For callers that hold the lease.
  void sign_out_locked();
  // sign_out, its failure dropped; and the same from a coroutine.
  void purge_credentials();
  Task<void> purge_credentials_async();

  // The sign-in server: the cached discovery, else discovered anew. Only a validated discovery
  // document is cached. Other(IssuerRefusal) when a firm-bound core refuses the issuer.
  Task<std::expected<Resolved, ApiError>> resolved();

  // The browser sign-in with PKCE over a loopback redirect, then the code exchange. Runs on
  // the runtime.
  Task<std::expected<AuthState, ApiError>> sign_in();
  Task<std::expected<AuthState, ApiError>> exchange_code(std::string code, std::string verifier,
                                                         std::string redirect_uri);
  // `resolved`'s authorization endpoint with the request's pairs appended to its query.
  static std::string authorize_url(const Resolved& resolved, const Pkce& pkce, std::string_view state,
                                   std::string_view redirect_uri);

  // Redeems the stored refresh token. One grant at a time per holder; a burst of calls waiting
  // behind a success answers success, and a failure is answered from memory for
  // AuthSettings::failure_memory. Signs out when the sign-in server refuses the stored token or
  // the firm moved its sign-in address.
  Task<std::expected<void, ApiError>> refresh();
  // One refresh grant with `token`.
  Task<std::expected<GrantOutcome, ApiError>> refresh_once(Resolved resolved, std::string token);

 private:
  struct MemoMark {
    std::uint64_t successes;
    std::uint64_t generation;
  };

  std::optional<Resolved> cached_resolved();
  Task<std::optional<DiscoveryHint>> fetch_hint();
  Task<std::optional<Endpoints>> fetch_endpoints(const std::string& issuer);
  Task<std::expected<base::http::Response, ApiError>> post_form(const std::string& url, base::FormFields fields);
  Task<std::optional<base::http::Response>> get(const std::string& url);
  std::expected<AuthState, ApiError> apply_token_response(const base::http::Response& response);

  MemoMark memo_mark();
  // The memo's answer for a refresh that waited behind the gate, if it has one; otherwise notes
  // the generation the refresh runs under.
  std::optional<std::expected<void, ApiError>> answer_from_memo(MemoMark seen, std::uint64_t& generation);
  void record_outcome(std::uint64_t generation, const std::expected<void, ApiError>& outcome);
  Task<std::expected<void, ApiError>> refresh_unremembered();
  Task<std::expected<void, ApiError>> sign_out_because_moved();
  Task<std::expected<void, ApiError>> refresh_locked(Resolved resolved);
  Task<std::expected<void, ApiError>> after_invalid_grant(Resolved resolved, std::string sent);

  const Config config_;
  const Transport transport_;
  const AuthSettings settings_;
  const std::shared_ptr<const base::http::Client> client_;
  std::mutex resolved_lock_;
  std::optional<Resolved> resolved_;  // guarded by resolved_lock_; the discovery cache
  base::AsyncMutex refresh_gate_;     // held for a whole refresh
  base::NamedMutex<RefreshMemo> memo_{"refresh memo"};
};

}  // namespace tq::api

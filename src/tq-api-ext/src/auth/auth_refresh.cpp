// Token refresh: the memo that keeps a burst of refused calls to one grant, the grant itself,
// and the rules for signing out when the sign-in server refuses the stored token.

#include "tq/base/unicode_text.hpp"
#include "auth_log.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/api/auth/refresh_lease.hpp"
#include "tq/api/token_store.hpp"

namespace tq::api {

namespace http = base::http;
using detail::auth_log;
using Outcome = std::expected<void, ApiError>;

namespace {

std::string body_or_empty(const http::Response& response) {
  return response.body_failure ? std::string() : base::decode_utf8_lossy(base::bytes_of(response.body));
}

// The answer of a refresh after a grant the server answered; InvalidGrant is the caller's.
Outcome outcome_of(const GrantOutcome& grant) {
  if (const auto* declined = std::get_if<Declined>(&grant)) {
    return std::unexpected(ApiError::http(declined->status, declined->body));
  }
  return {};
}

}  // namespace

Auth::MemoMark Auth::memo_mark() {
  const auto memo = memo_.lock_or_throw();
  return MemoMark{memo->successes, memo->generation};
}

std::optional<Outcome> Auth::answer_from_memo(MemoMark seen, std::uint64_t& generation) {
  const auto memo = memo_.lock_or_throw();
  if (memo->generation == seen.generation && memo->successes != seen.successes) return Outcome{};
  if (memo->last_failure && std::chrono::steady_clock::now() - memo->last_failure->first < settings_.failure_memory) {
    return std::unexpected(memo->last_failure->second.replay());
  }
  generation = memo->generation;
  return std::nullopt;
}

void Auth::record_outcome(std::uint64_t generation, const Outcome& outcome) {
  auto memo = memo_.lock_or_throw();
  // A sign-in or sign-out meanwhile started a new session: this outcome is not its business.
  if (memo->generation != generation) return;
  if (outcome) {
    memo->successes += 1;
    memo->last_failure.reset();
  } else {
    memo->last_failure.emplace(std::chrono::steady_clock::now(), RememberedFailure::of(outcome.error()));
  }
}

Task<Outcome> Auth::refresh() {
  const MemoMark seen = memo_mark();
  const auto gate = co_await refresh_gate_.lock();
  std::uint64_t generation = 0;
  if (auto remembered = answer_from_memo(seen, generation)) co_return std::move(*remembered);
  const Outcome outcome = co_await refresh_unremembered();
  record_outcome(generation, outcome);
  co_return outcome;
}

Task<Outcome> Auth::refresh_unremembered() {
  auto resolved = co_await this->resolved();
  if (resolved) co_return co_await refresh_locked(std::move(*resolved));
  if (is_issuer_moved(resolved.error())) co_return co_await sign_out_because_moved();
  co_return std::unexpected(std::move(resolved.error()));
}

Task<Outcome> Auth::sign_out_because_moved() {
  const auto lease = co_await acquire_refresh_lease();
  if (!lease) co_return std::unexpected(lease.error());
  auth_log().warn("refresh: the firm's sign-in address moved \u2014 signing out");
  sign_out_locked();
  co_return std::unexpected(ApiError::unauthenticated());
}

Task<Outcome> Auth::refresh_locked(Resolved resolved) {
  const auto lease = co_await acquire_refresh_lease();
  if (!lease) co_return std::unexpected(lease.error());
  // Read only under the lease, so that no token another holder is replacing is ever sent.
  auto stored = get_in(config_.credential_scope);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::unexpected(ApiError::unauthenticated());
  const auto grant = co_await refresh_once(resolved, **stored);
  if (!grant) co_return std::unexpected(grant.error());
  if (std::holds_alternative<InvalidGrant>(*grant)) {
    co_return co_await after_invalid_grant(std::move(resolved), **stored);
  }
  co_return outcome_of(*grant);
}

Task<Outcome> Auth::after_invalid_grant(Resolved resolved, std::string sent) {
  auto stored = get_in(config_.credential_scope);
  if (!stored) co_return std::unexpected(std::move(stored.error()));
  if (!*stored) co_return std::unexpected(ApiError::unauthenticated());
  if (**stored != sent) {
    // A process that does not share our lock file redeemed the token meanwhile.
    auth_log().info("refresh: our token was superseded by another process \u2014 retrying with the rotated one");
    const auto retried = co_await refresh_once(std::move(resolved), **stored);
    if (!retried) co_return std::unexpected(retried.error());
    if (!std::holds_alternative<InvalidGrant>(*retried)) co_return outcome_of(*retried);
  }
  sign_out_locked();
  co_return std::unexpected(ApiError::unauthenticated());
}

Task<std::expected<GrantOutcome, ApiError>> Auth::refresh_once(Resolved resolved, std::string token) {
  base::FormFields form{
      {"grant_type", "refresh_token"}, {"refresh_token", std::move(token)}, {"client_id", resolved.client_id}};
  const auto response = co_await post_form(resolved.endpoints.token_endpoint, std::move(form));
  if (!response) co_return std::unexpected(response.error());
  if (response->status == 400) co_return classify_refresh_400(400, body_or_empty(*response));
  const auto applied = apply_token_response(*response);
  if (!applied) co_return std::unexpected(applied.error());
  co_return Refreshed{};
}

}  // namespace tq::api

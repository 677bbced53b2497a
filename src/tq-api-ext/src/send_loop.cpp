// The send loop every service call goes through.

#include <algorithm>
#include <cstdint>
#include <string>

#include "tq/api/problem.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/runtime.hpp"
#include "transport_log.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace http = base::http;
using std::chrono::milliseconds;

namespace {

constexpr std::uint32_t kMaxAttempts = 5;

using Sent = std::expected<http::Response, ApiError>;

// A connection that failed or stalled may work the next time; a request the client refused,
// a redirect it may not follow, a body it could not read or store, and a peer that trickled
// below the low-speed limit (it will again) will not.
bool worth_retrying(http::Failure::Kind kind) {
  using Kind = http::Failure::Kind;
  return kind == Kind::timeout || kind == Kind::connect || kind == Kind::send;
}

// Overload and passing outages; a 503 only when the service says when to come back.
bool is_retryable(const http::Response& response) {
  switch (response.status) {
    case 429:
    case 500:
    case 502:
    case 504: return true;
    case 503: return response.header("Retry-After").has_value();
    default: return false;
  }
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A GET changes nothing on the service, so a body that broke off may be asked for again; the
// reply of any other method stands, since its effect has happened.
bool body_broke_off(const http::Response& response, http::Method method) {
  return response.body_failure && (method == http::Method::get || method == http::Method::head);
}

// How much of an error body an error carries: its start, enough to show what went wrong.
constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// The body as text, cut at kErrorBodyLimit; a body that could not be read whole counts as empty.
std::string body_text(const http::Response& response) {
  if (response.body_failure) return {};
  const std::string_view body(response.body);
  std::size_t cut = std::min(body.size(), kErrorBodyLimit);
  // A cut inside a character moves back to its first byte.
  while (cut < body.size() && cut > 0 && (static_cast<unsigned char>(body[cut]) & 0xC0) == 0x80) --cut;
  return base::decode_utf8_lossy(base::bytes_of(body.substr(0, cut)));
}

// The state of one call of the loop.
struct Call {
  std::uint32_t max_attempts;
  std::uint32_t attempt = 0;
  milliseconds slept{0};
  bool refreshed = false;
};

// What the loop does after a response.
enum class Next { retry_now, sleep_then_retry, give_up };

class SendLoop {
 public:
  SendLoop(Transport transport, Transport::RequestFactory make, Transport::Attempts attempts)
      : transport_(std::move(transport)),
        make_(std::move(make)),
        call_{attempts == Transport::Attempts::once ? 1 : kMaxAttempts} {}

  Task<Sent> run() {
    for (;;) {
      ++call_.attempt;
      auto builder = make_();
      auto client = builder.client();
      auto request = std::move(builder).build();
      if (!request) co_return std::unexpected(ApiError::network(request.error().text));
      if (auto refused = transport_.refuse_unregistered(*request); !refused) co_return std::unexpected(refused.error());
      const auto sent_token = bearer_of(*request);
      const auto method = request->method;

      auto outcome = co_await client->send(std::move(*request));
      if (!outcome) {
        const auto delay = delay_after(outcome.error());
        if (!delay) co_return std::unexpected(ApiError::network(outcome.error().text));
        co_await sleep(*delay);
        continue;
      }
      auto& response = *outcome;
      if (is_success(response.status)) {
        const auto delay = body_broke_off(response, method) ? delay_after(*response.body_failure) : std::nullopt;
        if (!delay) co_return std::move(response);
        co_await sleep(*delay);
        continue;
      }
      if (response.status == 401) {
        auto ended = co_await after_unauthorized(response, sent_token);
        if (ended) co_return std::unexpected(std::move(*ended));
        continue;
      }
      if (auto delay = retry_delay(response)) {
        co_await sleep(*delay);
        continue;
      }
      co_return std::unexpected(ApiError::http(response.status, body_text(response)));
    }
  }

 private:
  const RetrySettings& settings() const { return transport_.settings().retry; }

  bool within_budget(milliseconds delay) const { return call_.slept + delay <= settings().sleep_budget; }

  // The back-off before trying again after `failure`; none when the call ends with it.
  std::optional<milliseconds> delay_after(const http::Failure& failure) const {
    if (call_.attempt >= call_.max_attempts || !worth_retrying(failure.kind)) return std::nullopt;
    const auto delay = backoff_delay(call_.attempt, settings());
    if (!within_budget(delay)) return std::nullopt;
    return delay;
  }

  Task<void> sleep(milliseconds delay) {
    call_.slept += delay;
    co_await base::sleep_for(delay);
  }

  // The revoked and the unregistered device end the call; otherwise, once per call, a token
  // that changed meanwhile or a successful refresh earns another attempt at once. None: try
  // again.
  Task<std::optional<ApiError>> after_unauthorized(const http::Response& response,
                                                   const std::optional<std::string>& sent_token) {
    const auto body = body_text(response);
    if (is_device_revoked(401, body)) co_return ApiError::device_revoked();
    if (is_device_required(401, body)) co_return ApiError::not_registered(problem_words(body));
    if (call_.refreshed) co_return ApiError::unauthenticated();
    call_.refreshed = true;
    const auto current = transport_.access_token();
    if (current && current != sent_token) co_return std::nullopt;
    if (co_await transport_.try_refresh()) co_return std::nullopt;
    co_return ApiError::unauthenticated();
  }

  // How long to wait before the next attempt after a retryable status; none when the response
  // is final (not retryable, no attempts left, or the budget would be passed).
  std::optional<milliseconds> retry_delay(const http::Response& response) const {
    if (!is_retryable(response) || call_.attempt >= call_.max_attempts) return std::nullopt;
    const auto& retry = settings();
    const auto asked = retry_after(response.headers, retry.retry_after_cap_secs);
    const auto delay = asked ? asked->count() * retry.retry_after_second : backoff_delay(call_.attempt, retry);
    if (within_budget(delay)) return delay;
    detail::transport_log().warn("retry budget exhausted \u2014 giving up rather than sleeping again",
                                 {{"slept_ms", std::to_string(call_.slept.count())}});
    return std::nullopt;
  }

  Transport transport_;
  Transport::RequestFactory make_;
  Call call_;
};

Task<Sent> run_send_loop(Transport transport, Transport::RequestFactory make, Transport::Attempts attempts) {
  SendLoop loop(std::move(transport), std::move(make), attempts);
  co_return co_await loop.run();
}

}  // namespace

Task<Sent> Transport::send_with(RequestFactory make, Attempts attempts) const {
  return run_send_loop(*this, std::move(make), attempts);
}

}  // namespace tq::api

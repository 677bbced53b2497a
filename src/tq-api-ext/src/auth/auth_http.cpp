// The holder's own requests to the sign-in server and the API's discovery call: single
// attempts on its own client, without bearer token or device header, each ended after
// AuthSettings::request_timeout.

#include "tq/base/unicode_text.hpp"
#include "tq/api/auth/auth.hpp"
#include "tq/base/deadline.hpp"
#include "tq/base/http/request_builder.hpp"

namespace tq::api {

namespace http = base::http;

namespace {

constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";

// Client and request are taken by value so that the coroutine frame owns them while it is
// suspended. An expired deadline becomes an ordinary http::Failure, which leaves callers one kind
// of failure to handle.
Task<http::Outcome> send_within(std::shared_ptr<const http::Client> client, http::Request request,
                                std::chrono::milliseconds timeout) {
  auto sent = co_await base::within(timeout, client->send(std::move(request)));
  if (!sent) {
    co_return std::unexpected(http::Failure{http::Failure::Kind::timeout, "the sign-in server did not answer in time"});
  }
  co_return std::move(*sent);
}

}  // namespace

// A URL that cannot be built, a network failure and a timeout all give an empty result. The status
// is not judged here; record_of does that.
Task<std::optional<http::Response>> Auth::get(const std::string& url) {
  auto request = http::RequestBuilder(client_, http::Method::get, url).build();
  if (!request) co_return std::nullopt;
  auto sent = co_await send_within(client_, std::move(*request), settings_.request_timeout);
  if (!sent) co_return std::nullopt;
  co_return std::move(*sent);
}

Task<std::expected<http::Response, ApiError>> Auth::post_form(const std::string& url, base::FormFields fields) {
  auto request = http::RequestBuilder(client_, http::Method::post, url)
                     .body(base::form_urlencode(fields), std::string(kFormContentType))
                     .build();
  // A request that cannot be built is reported as a network error, just like one that could not be
  // sent.
  if (!request) co_return std::unexpected(ApiError::network(request.error().text));
  auto sent = co_await send_within(client_, std::move(*request), settings_.request_timeout);
  if (!sent) co_return std::unexpected(ApiError::network(sent.error().text));
  co_return std::move(*sent);
}

// The order of the checks decides which error wins. A 200 with a broken body is a network error,
// since no token can be read from it, while a 503 with a broken body still reports 503, with empty
// text.
std::expected<AuthState, ApiError> Auth::apply_token_response(const http::Response& response) {
  const bool success = response.status >= 200 && response.status <= 299;
  if (success && response.body_failure) return std::unexpected(ApiError::network(response.body_failure->text));
  std::string body = response.body_failure ? std::string() : base::decode_utf8_lossy(base::bytes_of(response.body));
  if (!success) return std::unexpected(ApiError::http(response.status, std::move(body)));
  return apply_token_body(body);
}

}  // namespace tq::api

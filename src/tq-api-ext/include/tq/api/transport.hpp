#pragma once

// The HTTP client of the firm's API: the base URL, the standard and long HTTP clients, the
// bearer token, the device id every request carries as "X-Desktop-Device", the refresh hook,
// and the one send loop every service call goes through (retries, back-off, Retry-After, the
// sleep budget, the 401 ladder, and the mapping of failures to ApiError).
//
// A Transport is a handle: copies share every field, so a token or device id set through one
// copy is seen by all at their next request. Every member may be called from any thread; each
// field is read or replaced under its own lock, never across a wait. The send loop runs in the
// calling coroutine and sleeps on the runtime's timer.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tq/api/api_error.hpp"
#include "tq/api/retry_policy.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/http/client.hpp"
#include "tq/base/http/request_builder.hpp"
#include "tq/base/json_record_fwd.hpp"

namespace tq::api {

struct TransportSettings {
  std::chrono::milliseconds connect_timeout{15'000};
  std::chrono::milliseconds read_timeout{60'000};
  // The read time-out of the long client, for the calls that may take minutes.
  std::chrono::milliseconds long_read_timeout{1'200'000};
  // The slowest a document's bytes may arrive: a body trickled below it is cut off.
  base::http::LowSpeedLimit download_low_speed{.bytes_per_second = 1024, .period = std::chrono::seconds(60)};
  RetrySettings retry;
};

// "tq-core/" and the core's version.
std::string transport_user_agent();

// The fixed bearer token of the environment variable TQ_ACCESS_TOKEN: its value when it is
// set, valid UTF-8 and not empty.
std::optional<std::string> access_token_from_environment();

// The text after "Bearer " of the request's Authorization header (possibly empty), when the
// header is visible ASCII (tab allowed) and begins exactly so.
std::optional<std::string> bearer_of(const base::http::Request& request);

class Transport {
 public:
  // Answers whether a token refresh succeeded; runs on the runtime.
  using RefreshHook = std::function<Task<bool>()>;
  // Builds one attempt's request; called again for every attempt, so that each carries the
  // token and uses the client current at that moment.
  //
  // g++ 12 destroys a lambda (or any brace-initialised temporary) written inside a co_await
  // expression twice. Inside a coroutine, name the factory first, or call through a client
  // method that returns the task without awaiting it (as DesktopClient does).
  using RequestFactory = std::function<base::http::RequestBuilder()>;
  enum class Attempts { up_to_five, once };

  static constexpr std::string_view kDeviceHeader = "X-Desktop-Device";

  // `api_base_url` loses every trailing "/". Builds the clients: standard, long and plain.
  explicit Transport(std::string_view api_base_url, TransportSettings settings = {});

  const std::string& base_url() const;
  const TransportSettings& settings() const;

  // A request on the standard client to the base URL, "/" and `path` without its leading
  // "/" characters (a query in `path` is kept). Carries "Authorization: Bearer <token>" when
  // a token is set, even an empty one. Sends nothing.
  base::http::RequestBuilder request(base::http::Method method, std::string_view path) const;
  // The same on the long client.
  base::http::RequestBuilder request_long(base::http::Method method, std::string_view path) const;
  // The client for hosts outside the API: the standard settings, no default headers, no token.
  std::shared_ptr<const base::http::Client> plain_client() const;

  std::optional<std::string> access_token() const;
  // None clears the token.
  void set_access_token(std::optional<std::string> token) const;

  std::optional<std::string> device_id() const;
  // Rebuilds both API clients with the device header (only when `id` is a valid header value;
  // an invalid id is still stored), then stores `id`.
  void set_device_id(std::optional<std::string> id) const;

  // Replaces any earlier hook.
  void set_refresh_hook(RefreshHook hook) const;
  // Runs the hook; false when none is installed.
  Task<bool> try_refresh() const;

  // NotRegistered (no message) for a request carrying Authorization while no device id is
  // known, except the registration itself: POST to the base URL's path + "/desktop/devices".
  std::expected<void, ApiError> refuse_unregistered(const base::http::Request& request) const;

  // The send loop: the successful (2xx) response, or the ApiError that ended the call. The
  // returned task holds its own copy of this handle.
  Task<std::expected<base::http::Response, ApiError>> send_with(RequestFactory make, Attempts attempts) const;

  // The send loop with up to five attempts, then the body decoded as a T (base::read_json);
  // an unreadable or undecodable body is ApiError::Network. The caller's translation unit
  // includes T's JSON fields header (tq/base/json_record.hpp for a plain nlohmann::json).
  template <class T>
  Task<std::expected<T, ApiError>> send_json(RequestFactory make) const {
    return decoded<T>(send_with(std::move(make), Attempts::up_to_five));
  }
  // The same with a single attempt (a cleared 401 apart): for calls that must not be repeated.
  template <class T>
  Task<std::expected<T, ApiError>> send_json_once(RequestFactory make) const {
    return decoded<T>(send_with(std::move(make), Attempts::once));
  }

  // The body of a 2xx response decoded as a T.
  template <class T>
  static std::expected<T, ApiError> decode_reply(std::expected<base::http::Response, ApiError> sent) {
    return decode_reply_with(std::move(sent), [](std::string_view body) { return base::decode_json<T>(body); });
  }
  // The same with a reader of its own: `read(body)` answers expected<T, base::JsonError>; it
  // may take the body to keep (as a std::string), so that it can let go of it as it reads.
  template <class Read>
  static auto decode_reply_with(std::expected<base::http::Response, ApiError> sent, Read read)
      -> std::expected<typename std::invoke_result_t<Read&, std::string>::value_type, ApiError> {
    if (!sent) return std::unexpected(std::move(sent.error()));
    if (sent->body_failure) return std::unexpected(ApiError::network(sent->body_failure->text));
    auto decoded = read(std::move(sent->body));
    if (!decoded) return std::unexpected(undecodable(*sent));
    return std::move(*decoded);
  }

 private:
  struct State;

  base::http::RequestBuilder request_on(std::shared_ptr<const base::http::Client> client, base::http::Method method,
                                        std::string_view path) const;
  template <class T>
  static Task<std::expected<T, ApiError>> decoded(Task<std::expected<base::http::Response, ApiError>> sent) {
    co_return decode_reply<T>(co_await std::move(sent));
  }
  // "error decoding response body for url (URL)"; the reader's own message is left out.
  static ApiError undecodable(const base::http::Response& response);

  std::shared_ptr<State> state_;
};

}  // namespace tq::api

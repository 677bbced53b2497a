#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tq/base/http/body.hpp"
#include "tq/base/http/failure.hpp"
#include "tq/base/http/headers.hpp"

namespace tq::base::http {

enum class Method { get, head, post, put, patch, del, options };

// "GET", "POST", ...
std::string_view method_name(Method method);

// The slowest a transfer may go on: below `bytes_per_second` in both directions for a whole
// `period`, the exchange fails as too_slow. A peer that trickles bytes never trips the read
// time-out.
struct LowSpeedLimit {
  std::uint32_t bytes_per_second = 0;
  std::chrono::seconds period{0};
};

// One request as handed to a Client. `headers` go out after the client's default headers
// (a request field replaces a default of the same name).
struct Request {
  Method method = Method::get;
  std::string url{};
  Headers headers{};
  std::variant<std::monostate, std::string, StreamedBody> body{};
  ResponseSink sink{};  // empty: a 2xx body is kept in the Response
  ResponseHeadCheck sink_head{};  // only consulted with a sink
  std::optional<LowSpeedLimit> low_speed_limit{};
};

// An invalid_request failure when `request` cannot be sent as it stands: a URL that does not
// parse as an absolute URL, or a header name or value a client may not send. The scheme is not
// checked here: a Client refuses any but https when it sends.
std::optional<Failure> check_request(const Request& request);

}  // namespace tq::base::http

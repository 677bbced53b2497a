#pragma once

// The loopback end of a browser sign-in: a listener on 127.0.0.1 that receives the sign-in
// server's redirect, carrying the authorization code, and answers it with a short page.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

inline constexpr std::string_view kStateMismatchPage = "Sign-in failed (state mismatch). Close this window and retry.";

// "Signed in to {product}. You can close this window."
std::string success_page_text(std::string_view product_name);

// "http://127.0.0.1:{port}/callback"
std::string redirect_uri_for(std::uint16_t port);

// The code and the state in the query of the request line's target (method and path are not
// looked at; for a key given twice the last value counts); none unless both are there.
std::optional<std::pair<std::string, std::string>> parse_redirect_request(std::string_view text);

// Its waits run on the runtime; one task at a time may wait on it.
class LoopbackListener {
 public:
  // Listens on 127.0.0.1 on a port the system picks. Io with the system's text on failure.
  static std::expected<LoopbackListener, ApiError> bind();

  LoopbackListener(LoopbackListener&&) noexcept;
  LoopbackListener& operator=(LoopbackListener&&) noexcept;
  ~LoopbackListener();

  std::uint16_t port() const;

  // Serves connections one at a time until one carries a code and a state: answers the code
  // when the state equals `expected_state` (the page names `product_name`), else Network "auth
  // state mismatch" after the mismatch page. A connection that sends nothing within
  // `read_timeout` (or before `deadline`), or a request without code and state, does not end
  // the wait. Network "auth redirect timed out" at `deadline`; Io when accepting fails.
  Task<std::expected<std::string, ApiError>> wait_for_code(std::string expected_state, std::string product_name,
                                                           std::chrono::steady_clock::time_point deadline,
                                                           std::chrono::milliseconds read_timeout);

 private:
  struct State;
  explicit LoopbackListener(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace tq::api

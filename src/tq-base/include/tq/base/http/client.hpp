#pragma once

// The core's HTTP client over libcurl. Every Client shares one connection pool, driven from
// the runtime's own thread; a request is awaited from a coroutine and never blocks the runtime
// (request bodies and sinks, which may touch files, run on the blocking pool).
//
// Only https URLs are fetched; TLS peers are always verified, against the system's store or
// the bundle named by SSL_CERT_FILE when that variable is set. Proxies come from the standard
// environment variables (https_proxy, HTTPS_PROXY, no_proxy, ...). Redirects are followed to
// https URLs only; a redirect to another origin (scheme, host or port) carries neither the
// Authorization header nor the client's default headers.

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <string>

#include "tq/base/asio.hpp"
#include "tq/base/http/failure.hpp"
#include "tq/base/http/headers.hpp"
#include "tq/base/http/request.hpp"
#include "tq/base/http/response.hpp"

namespace tq::base::http {

struct ClientSettings {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{15'000};
  // The longest time no byte may move in either direction before the exchange fails as a
  // time-out; there is no limit on the exchange as a whole.
  std::chrono::milliseconds read_timeout{60'000};
  std::chrono::seconds tcp_keepalive{30};
  // How long an idle pooled connection may wait for its next request.
  std::chrono::seconds idle_connection_lifetime{90};
  // Sent with every request; they belong to the origin a request starts at.
  Headers default_headers;
  std::size_t max_redirects = 10;
  // The most a reply read whole may hold, far above anything the service sends: a longer one
  // fails the exchange (a body handed to a sink has no limit).
  std::size_t max_reply_bytes = 64 << 20;
};

using Outcome = std::expected<Response, Failure>;

namespace detail {
struct ClientSetup;
}

class Client {
 public:
  // Reads SSL_CERT_FILE now, on the caller's thread.
  explicit Client(ClientSettings settings);

  const ClientSettings& settings() const;

  // Sends `request` and waits for its response. Any executor; resumes on the caller's. A
  // response with any status is a success; a Failure means no response arrived. The exchange
  // keeps what it needs of this Client, which may go away meanwhile. Cancelling the awaiting
  // coroutine abandons the exchange (and its connection) and throws operation_aborted.
  Task<Outcome> send(Request request) const;

 private:
  std::shared_ptr<const detail::ClientSetup> setup_;
};

}  // namespace tq::base::http

/*
 * Receives the browser redirect that ends a sign-in, on a TCP port of 127.0.0.1. bind() comes
 * first, because port() and wait_for_code() both use the state it fills. wait_for_code() then
 * serves one connection at a time: accept, one read, parse, answer. Silent connections and
 * requests that are no redirect are passed over and the next one is awaited. The first parsed
 * redirect ends the wait, with its code when the state matches and with an error when it does not.
 */
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <array>

#include "tq/base/unicode_text.hpp"
#include "auth_log.hpp"
#include "tq/api/auth/loopback_redirect.hpp"
#include "tq/base/deadline.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/runtime.hpp"

namespace tq::api {

namespace {

using tcp = asio::ip::tcp;
using boost::system::error_code;
using std::chrono::steady_clock;
using detail::auth_log;
using base::before;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
// wait_for_code() parses the outcome of a single read, so at most this many bytes of a request are
// looked at.
constexpr std::size_t kRequestBufferSize = 4096;

std::string ok_response(std::string_view page) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(page.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(page);
}

// Carries a failed accept as a value: as_tuple hands the error over instead of throwing it, so the
// caller must check `error` before using `socket`.
struct Accepted {
  error_code error;
  tcp::socket socket;
};

Task<Accepted> accept_next(tcp::acceptor& acceptor) {
  auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
  co_return Accepted{error, std::move(socket)};
}

// The bytes of one read; none when the read failed or the peer closed.
Task<std::optional<std::string>> read_once(tcp::socket& socket) {
  std::array<char, kRequestBufferSize> buffer{};
  auto [error, count] = co_await socket.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
  if (error) co_return std::nullopt;
  co_return std::string(buffer.data(), count);
}

// Sending is best effort: the browser may have gone already.
Task<void> answer_and_close(tcp::socket socket, std::string response) {
  // `response` is a by-value parameter and lives in the coroutine frame, which keeps the buffer
  // valid until the write ends. as_tuple turns a failed write into an ignored result instead of an
  // exception.
  co_await asio::async_write(socket, asio::buffer(response), asio::as_tuple(asio::use_awaitable));
  error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  socket.close(ignored);
}

}  // namespace

struct LoopbackListener::State {
  explicit State(const asio::any_io_executor& executor) : acceptor(executor) {}

  tcp::acceptor acceptor;
  std::uint16_t port = 0;
};

LoopbackListener::LoopbackListener(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, since unique_ptr needs the whole type to delete it. A
// moved-from listener has no state, so port() must not be called on it.
LoopbackListener::LoopbackListener(LoopbackListener&&) noexcept = default;
LoopbackListener& LoopbackListener::operator=(LoopbackListener&&) noexcept = default;
LoopbackListener::~LoopbackListener() = default;

std::expected<LoopbackListener, ApiError> LoopbackListener::bind() {
  auto state = std::make_unique<State>(base::Runtime::instance().executor());
  // Port 0 lets the system choose a free port; the real number is known only after binding and is
  // read back below.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  error_code error;
  state->acceptor.open(endpoint.protocol(), error);
  if (!error) state->acceptor.bind(endpoint, error);
  if (!error) state->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return std::unexpected(ApiError::io(error.message()));
  const auto local = state->acceptor.local_endpoint(error);
  if (error) return std::unexpected(ApiError::io(error.message()));
  state->port = local.port();
  return LoopbackListener(std::move(state));
}

std::uint16_t LoopbackListener::port() const { return state_->port; }

Task<std::expected<std::string, ApiError>> LoopbackListener::wait_for_code(std::string expected_state,
                                                                           std::string product_name,
                                                                           steady_clock::time_point deadline,
                                                                           std::chrono::milliseconds read_timeout) {
  for (;;) {
    // The same deadline holds on each turn, so stray connections cannot prolong the whole wait.
    auto accepted = co_await before(deadline, accept_next(state_->acceptor));
    if (!accepted) co_return std::unexpected(ApiError::network("auth redirect timed out"));
    if (accepted->error) co_return std::unexpected(ApiError::io(accepted->error.message()));
    tcp::socket socket = std::move(accepted->socket);

    // With a read_timeout of 2 s, a read gets 2 s while 10 s remain, but only 1 s when 1 s
    // remains.
    const auto read_deadline = std::min(steady_clock::now() + read_timeout, deadline);
    const auto received = co_await before(read_deadline, read_once(socket));
    // The outer value is missing on a timeout, the inner one when the read failed or the peer
    // closed. Either way the socket closes as it leaves scope.
    if (!received || !*received) {
      auth_log().debug("loopback connection sent nothing in time \u2014 waiting for the next");
      continue;
    }
    const auto redirect = parse_redirect_request(base::decode_utf8_lossy(base::bytes_of(**received)));
    if (!redirect) {
      co_await answer_and_close(std::move(socket), std::string(kNotFound));
      continue;
    }
    const bool state_matches = redirect->second == expected_state;
    // Built before the co_await: g++ 12 destroys temporaries of a conditional inside a co_await
    // expression twice.
    std::string page = state_matches ? success_page_text(product_name) : std::string(kStateMismatchPage);
    co_await answer_and_close(std::move(socket), ok_response(page));
    if (!state_matches) co_return std::unexpected(ApiError::network("auth state mismatch"));
    co_return redirect->first;
  }
}

}  // namespace tq::api

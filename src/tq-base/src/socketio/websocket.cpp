/*
 * Opens and drives one client WebSocket over TLS with Boost.Beast. Opening goes through name
 * lookup, TCP connect, TLS handshake and WebSocket upgrade, and an object is handed out only when
 * all of them have succeeded. Failures come back as text that names the step. Reads share one
 * buffer and Beast allows one read and one write at a time, so callers must not overlap calls of
 * the same kind.
 */
#include "tq/base/socketio/websocket.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

#include "tq/base/http/trust.hpp"

namespace tq::base::socketio {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Makes the error code part of the awaited result, so that a failed step is tested rather than
// thrown.
constexpr auto kCompletion = asio::as_tuple(asio::use_awaitable);

struct Address {
  std::string host;
  std::string port;
  std::string path;
};

std::expected<Address, std::string> address_of(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::unexpected("not an address: " + url);
  if (parsed->scheme() != "https") return std::unexpected("only https addresses are allowed: " + url);
  // Only host, port and path are kept; a query in the URL is dropped, and open appends its own.
  Address address{.host = std::string(parsed->host_address()),
                  .port = parsed->has_port() ? std::string(parsed->port()) : std::string("443"),
                  .path = std::string(parsed->encoded_path())};
  if (address.path.empty()) address.path = "/";
  return address;
}

bool is_ip_address(const std::string& host) {
  error_code ec;
  asio::ip::make_address(host, ec);
  return !ec;
}

std::string failure(std::string_view step, const error_code& ec) { return std::string(step) + ": " + ec.message(); }

}  // namespace

struct WebSocket::Stream {
  explicit Stream(const asio::any_io_executor& executor) : ws(executor, tls) {}

  // Declared before ws, which refers to it: the context must be built first and destroyed last.
  ssl::context tls{ssl::context::tls_client};
  websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws;
  beast::flat_buffer buffer;
};

WebSocket::WebSocket(std::unique_ptr<Stream> stream) : stream_(std::move(stream)) {}

WebSocket::~WebSocket() = default;

// Both strings are taken by value because the coroutine starts only when awaited, by which time a
// caller's temporary would be gone.
Task<std::expected<std::unique_ptr<WebSocket>, std::string>> WebSocket::open(std::string url, std::string query) {
  const auto address = address_of(url);
  if (!address) co_return std::unexpected(address.error());
  auto executor = co_await asio::this_coro::executor;
  auto stream = std::make_unique<Stream>(executor);
  auto& tls = stream->tls;
  error_code ec;
  // A bundle named by the environment replaces the system's trust store rather than adding to it.
  if (const auto bundle = http::ca_bundle_from_environment()) {
    tls.load_verify_file(*bundle, ec);
  } else {
    tls.set_default_verify_paths(ec);
  }
  if (ec) co_return std::unexpected(failure("trust store", ec));
  auto& ws = stream->ws;
  // verify_peer demands a certificate that chains to the trust store, and the callback demands
  // that it names this host. Both must be set before the handshake.
  ws.next_layer().set_verify_mode(ssl::verify_peer);
  ws.next_layer().set_verify_callback(ssl::host_name_verification(address->host));
  // The TLS server name extension carries host names only, so it is left out for a literal IP
  // address.
  if (!is_ip_address(address->host)) SSL_set_tlsext_host_name(ws.next_layer().native_handle(), address->host.c_str());

  tcp::resolver resolver(executor);
  auto [resolve_error, endpoints] = co_await resolver.async_resolve(address->host, address->port, kCompletion);
  if (resolve_error) co_return std::unexpected(failure("resolve " + address->host, resolve_error));
  auto [connect_error, endpoint] = co_await beast::get_lowest_layer(ws).async_connect(endpoints, kCompletion);
  if (connect_error) co_return std::unexpected(failure("connect", connect_error));
  beast::get_lowest_layer(ws).socket().set_option(tcp::no_delay(true), ec);
  auto [tls_error] = co_await ws.next_layer().async_handshake(ssl::stream_base::client, kCompletion);
  if (tls_error) co_return std::unexpected(failure("TLS handshake", tls_error));
  // From here the WebSocket's own time-outs apply.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  // The Host header omits the default port: 443 gives the bare host, while 8443 gives the host
  // followed by :8443.
  const std::string host = address->port == "443" ? address->host : address->host + ":" + address->port;
  const std::string target = address->path + query;
  auto [upgrade_error] = co_await ws.async_handshake(host, target, kCompletion);
  if (upgrade_error) co_return std::unexpected(failure("WebSocket handshake", upgrade_error));
  co_return std::unique_ptr<WebSocket>(new WebSocket(std::move(stream)));
}

Task<std::expected<WebSocket::Frame, WebSocket::Ended>> WebSocket::read() {
  auto& buffer = stream_->buffer;
  // async_read appends to the buffer, so the previous message has to go first.
  buffer.clear();
  auto [ec, size] = co_await stream_->ws.async_read(buffer, kCompletion);
  // Only a completed closing handshake counts as orderly; time-outs, resets and a local abort do
  // not.
  if (ec) co_return std::unexpected(Ended{failure("read", ec), ec == websocket::error::closed});
  co_return Frame{beast::buffers_to_string(buffer.data()), stream_->ws.got_binary()};
}

// The text is owned by the coroutine frame, since async_write refers to its bytes until it
// completes.
Task<std::expected<void, std::string>> WebSocket::write(std::string text) {
  auto& ws = stream_->ws;
  ws.text(true);
  auto [ec, size] = co_await ws.async_write(asio::buffer(text), kCompletion);
  if (ec) co_return std::unexpected(failure("write", ec));
  co_return std::expected<void, std::string>{};
}

void WebSocket::set_idle_timeout(std::chrono::milliseconds timeout) {
  auto options = websocket::stream_base::timeout::suggested(beast::role_type::client);
  options.idle_timeout = timeout;
  // Beast's own pings stay off: the pongs would count as activity and hide that the server's
  // Engine.IO pings have stopped.
  options.keep_alive_pings = false;
  stream_->ws.set_option(options);
}

Task<void> WebSocket::close() {
  if (!stream_->ws.is_open()) co_return;
  const websocket::close_reason normal(websocket::close_code::normal);
  // The result is ignored, because the socket is closed next whether or not the handshake worked.
  co_await stream_->ws.async_close(normal, kCompletion);
  abort();
}

// Closes the TCP socket without a closing handshake, which makes a pending read or write finish
// with an error.
void WebSocket::abort() {
  error_code ignored;
  beast::get_lowest_layer(stream_->ws).socket().close(ignored);
}

}  // namespace tq::base::socketio

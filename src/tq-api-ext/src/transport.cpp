/*
 * Keeps the state behind a Transport and builds requests from it. Copies of a Transport share one
 * State, whose replaceable parts each sit in a SharedCell, so one thread can swap a token or
 * client while another builds a request. A request takes the client and token current at that
 * moment. The send loop then calls refuse_unregistered before sending, bearer_of to remember the
 * token that went out, and try_refresh when a 401 calls for a new one.
 */
#include "tq/api/transport.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cstdlib>

#include "shared_cell.hpp"
#include "tq/base/version.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace http = base::http;
using detail::SharedCell;

namespace {

std::string without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return std::string(url);
}

// The result is a view into the caller's text and must not outlive it.
std::string_view without_leading_slashes(std::string_view path) {
  while (path.starts_with('/')) path.remove_prefix(1);
  return path;
}

// The encoded path of `url`, none when it does not parse.
std::optional<std::string> path_of(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return std::nullopt;
  return std::string(parsed->encoded_path());
}

bool is_visible_ascii_or_tab(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 32 && byte <= 126) || byte == '\t';
}

http::ClientSettings client_settings(const TransportSettings& settings, std::chrono::milliseconds read_timeout) {
  http::ClientSettings built;
  built.user_agent = transport_user_agent();
  built.connect_timeout = settings.connect_timeout;
  built.read_timeout = read_timeout;
  return built;
}

// An API client: the device header goes along only when the id can be sent as a header value.
std::shared_ptr<const http::Client> build_client_with(const TransportSettings& settings,
                                                      const std::optional<std::string>& device_id,
                                                      std::chrono::milliseconds read_timeout) {
  auto built = client_settings(settings, read_timeout);
  if (device_id && http::is_valid_header_value(*device_id)) {
    built.default_headers.emplace_back(std::string(Transport::kDeviceHeader), *device_id);
  }
  return std::make_shared<const http::Client>(std::move(built));
}

}  // namespace

std::string transport_user_agent() { return "tq-core/" + std::string(base::kCoreVersion); }

// Unset, empty and non-UTF-8 values all count as no token. The text is copied because getenv's
// pointer may go stale when the environment changes.
std::optional<std::string> access_token_from_environment() {
  const char* value = std::getenv("TQ_ACCESS_TOKEN");
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string token(value);
  if (!base::is_utf8(token)) return std::nullopt;
  return token;
}

// "Bearer abc" gives "abc". The scheme is matched by case, so "bearer abc" gives none. The send
// loop compares the result with the stored token to see whether it was replaced while the request
// was out.
std::optional<std::string> bearer_of(const http::Request& request) {
  constexpr std::string_view kScheme = "Bearer ";
  const auto value = http::find_header(request.headers, "Authorization");
  if (!value || !std::ranges::all_of(*value, is_visible_ascii_or_tab) || !value->starts_with(kScheme)) {
    return std::nullopt;
  }
  return std::string(value->substr(kScheme.size()));
}

struct Transport::State {
  // Members are initialized in the order they are declared, so settings must stay above the
  // clients built from it. Both API clients start without a device header.
  State(std::string_view api_base_url, TransportSettings transport_settings)
      : base_url(without_trailing_slashes(api_base_url)),
        settings(transport_settings),
        standard(build_client_with(settings, std::nullopt, settings.read_timeout)),
        long_client(build_client_with(settings, std::nullopt, settings.long_read_timeout)),
        long_timeout(settings.long_read_timeout),
        plain(std::make_shared<const http::Client>(client_settings(settings, settings.read_timeout))) {}

  // The const members are never replaced, so they are read without a lock.
  const std::string base_url;
  const TransportSettings settings;
  SharedCell<std::shared_ptr<const http::Client>> standard;     // "client lock"
  SharedCell<std::shared_ptr<const http::Client>> long_client;  // "long client lock"
  SharedCell<std::chrono::milliseconds> long_timeout;           // "long timeout lock"
  SharedCell<std::optional<std::string>> device_id{std::nullopt};  // "device lock"
  SharedCell<std::optional<std::string>> token{std::nullopt};      // "token lock"
  SharedCell<std::shared_ptr<const RefreshHook>> hook{nullptr};    // "hook lock"
  const std::shared_ptr<const http::Client> plain;
};

Transport::Transport(std::string_view api_base_url, TransportSettings settings)
    : state_(std::make_shared<State>(api_base_url, std::move(settings))) {}

// The reference stays valid as long as some copy of this Transport holds the state.
const std::string& Transport::base_url() const { return state_->base_url; }

const TransportSettings& Transport::settings() const { return state_->settings; }

http::RequestBuilder Transport::request_on(std::shared_ptr<const http::Client> client, http::Method method,
                                           std::string_view path) const {
  std::string url = state_->base_url;
  url += '/';
  url += without_leading_slashes(path);
  http::RequestBuilder builder(std::move(client), method, std::move(url));
  if (auto token = access_token()) builder.header("Authorization", "Bearer " + *token);
  return builder;
}

// The cell hands out a shared pointer, so a request already built keeps its client even if
// set_device_id swaps in another.
http::RequestBuilder Transport::request(http::Method method, std::string_view path) const {
  return request_on(state_->standard.get(), method, path);
}

http::RequestBuilder Transport::request_long(http::Method method, std::string_view path) const {
  return request_on(state_->long_client.get(), method, path);
}

std::shared_ptr<const http::Client> Transport::plain_client() const { return state_->plain; }

std::optional<std::string> Transport::access_token() const { return state_->token.get(); }

void Transport::set_access_token(std::optional<std::string> token) const { state_->token.set(std::move(token)); }

std::optional<std::string> Transport::device_id() const { return state_->device_id.get(); }

// The device header is part of a client's default headers, so a new id needs new clients. The id
// is moved into its cell last because both builds read it. The three cells change one after
// another, so another thread may briefly see a new client beside the old id.
void Transport::set_device_id(std::optional<std::string> id) const {
  const auto& settings = state_->settings;
  state_->standard.set(build_client_with(settings, id, settings.read_timeout));
  state_->long_client.set(build_client_with(settings, id, state_->long_timeout.get()));
  state_->device_id.set(std::move(id));
}

void Transport::set_refresh_hook(RefreshHook hook) const {
  state_->hook.set(std::make_shared<const RefreshHook>(std::move(hook)));
}

namespace {
// Holds the hook by shared pointer until its task has finished: set_refresh_hook may replace it
// meanwhile, and a coroutine lambda still uses its captures after it suspends. A hook never set
// and an empty function both give false.
Task<bool> run_hook(std::shared_ptr<const Transport::RefreshHook> hook) {
  if (!hook || !*hook) co_return false;
  co_return co_await (*hook)();
}
}  // namespace

Task<bool> Transport::try_refresh() const { return run_hook(state_->hook.get()); }

// Applies only to requests with an Authorization header while no device id is set. Of those, only
// the POST to "/desktop/devices" under the base path passes, since it has to work before there is
// an id.
std::expected<void, ApiError> Transport::refuse_unregistered(const http::Request& request) const {
  if (!http::find_header(request.headers, "Authorization")) return {};
  if (device_id()) return {};
  const auto base_path = without_trailing_slashes(path_of(state_->base_url).value_or(""));
  if (request.method == http::Method::post && path_of(request.url) == base_path + "/desktop/devices") return {};
  return std::unexpected(ApiError::not_registered());
}

ApiError Transport::undecodable(const http::Response& response) {
  return ApiError::network("error decoding response body for url (" + response.url + ")");
}

}  // namespace tq::api

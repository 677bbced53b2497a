/*
 * Sends a request as a chain of single exchanges, one for each redirect followed. Default headers
 * are merged in and the request is checked before the first exchange; each reply then either ends
 * the chain or yields the next request. A callback-driven exchange is wrapped as an awaitable,
 * with cancellation passed on to it and its result posted back to the awaiting coroutine's
 * executor.
 */
#include "tq/base/http/client.hpp"

#include <boost/asio/executor_work_guard.hpp>

#include <cstdlib>
#include <utility>

#include "client_setup.hpp"
#include "curl_multi.hpp"
#include "exchange.hpp"
#include "redirect.hpp"
#include "tq/base/http/trust.hpp"
#include "url.hpp"

namespace tq::base::http {

std::optional<std::string> ca_bundle_from_environment() {
  const char* file = std::getenv("SSL_CERT_FILE");
  // A variable that is set but empty counts as unset.
  if (file == nullptr || *file == '\0') return std::nullopt;
  return std::string(file);
}

namespace {

using detail::ClientSetup;
using detail::CurlMulti;
using detail::Exchange;

// Resumes the awaiting coroutine on its own executor, whichever thread reports the ending.
template <class Handler>
Exchange::Done resume_on_own_executor(Handler handler) {
  // The guard keeps the executor's context from running out of work while the exchange runs
  // elsewhere.
  auto work = asio::make_work_guard(asio::get_associated_executor(handler));
  return [handler = std::move(handler), work = std::move(work)](boost::system::error_code error,
                                                                Outcome outcome) mutable {
    auto executor = work.get_executor();
    asio::post(executor, [handler = std::move(handler), error, outcome = std::move(outcome)]() mutable {
      asio::get_associated_cancellation_slot(handler).clear();
      std::move(handler)(error, std::move(outcome));
    });
  };
}

Task<Outcome> exchange(std::shared_ptr<const ClientSetup> setup, std::shared_ptr<Request> request) {
  auto initiate = [setup = std::move(setup), request = std::move(request)](auto handler) mutable {
    // Read before the handler is moved away below.
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto started = std::make_shared<Exchange>(std::move(setup), std::move(request),
                                              resume_on_own_executor(std::move(handler)));
    if (slot.is_connected()) {
      // Assigned before the start, since the exchange may end on another thread as soon as it
      // starts. The weak pointer keeps the slot from prolonging the exchange's life.
      slot.assign([weak = std::weak_ptr<Exchange>(started)](asio::cancellation_type) {
        if (auto running = weak.lock()) CurlMulti::instance().abandon(std::move(running));
      });
    }
    CurlMulti::instance().start(std::move(started));
  };
  co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(boost::system::error_code, Outcome)>(
      std::move(initiate), asio::use_awaitable);
}

// The client's default fields first, unless the request gives a field of the same name.
void add_default_headers(Request& request, const Headers& defaults) {
  Headers merged;
  for (const auto& field : defaults) {
    if (!find_header(request.headers, field.first)) merged.push_back(field);
  }
  for (auto& field : request.headers) merged.push_back(std::move(field));
  request.headers = std::move(merged);
}

Task<Outcome> send_following_redirects(std::shared_ptr<const ClientSetup> setup, Request request) {
  const auto& settings = setup->settings;
  add_default_headers(request, settings.default_headers);
  if (auto failure = check_request(request)) co_return std::unexpected(std::move(*failure));
  // Dereferencing the parsed URL relies on check_request having run first.
  if (detail::parse_url(request.url)->scheme != "https") {
    co_return std::unexpected(Failure{Failure::Kind::refused_scheme, "refused a URL that is not https"});
  }
  auto current = std::make_shared<Request>(std::move(request));
  for (std::size_t redirects = 0;; ++redirects) {
    auto outcome = co_await exchange(setup, current);
    if (!outcome) co_return outcome;
    auto next = detail::follow_redirect(*current, *outcome, settings.default_headers);
    if (!next) co_return std::unexpected(std::move(next.error()));
    if (!*next) co_return outcome;
    // With a limit of 2, the third redirect is refused after three exchanges; with 0, the first
    // one is.
    if (redirects == settings.max_redirects) {
      co_return std::unexpected(Failure{Failure::Kind::redirect,
                                        "more than " + std::to_string(settings.max_redirects) + " redirects"});
    }
    current = std::make_shared<Request>(std::move(**next));
  }
}

}  // namespace

// The environment is read once, here, so later changes to it do not reach this client.
Client::Client(ClientSettings settings)
    : setup_(std::make_shared<ClientSetup>(ClientSetup{std::move(settings), ca_bundle_from_environment()})) {}

const ClientSettings& Client::settings() const { return setup_->settings; }

// The task gets its own share of the setup, so it does not depend on the Client outliving it.
Task<Outcome> Client::send(Request request) const { return send_following_redirects(setup_, std::move(request)); }

}  // namespace tq::base::http

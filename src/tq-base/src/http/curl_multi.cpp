#include "curl_multi.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/error.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>

#include <stdexcept>
#include <vector>

#include "tq/base/runtime.hpp"

namespace tq::base::http::detail {

namespace asio = boost::asio;
using boost::system::error_code;

// One socket libcurl waits on. A connection's socket is opened and closed through the multi
// handle, and stays watched for as long as it is open, idle in the pool included: a kept-alive
// connection then costs no new watch per request. Any other socket (the resolver's) is only lent
// to Asio while libcurl waits on it, since libcurl closes it itself.
struct CurlMulti::Watch {
  Watch(const asio::any_io_executor& executor, int socket, bool whole_life)
      : descriptor(executor), socket(socket), whole_life(whole_life) {}

  asio::posix::stream_descriptor descriptor;
  const int socket;
  const bool whole_life;  // watched from its opening to its closing
  int wanted = CURL_POLL_NONE;
  bool reading = false;  // a wait for readability is pending
  bool writing = false;  // a wait for writability is pending
  bool gone = false;     // libcurl is done with the socket
};

CurlMulti::CurlMulti()
    : executor_(Runtime::instance().executor()), timer_(executor_), stall_timer_(executor_) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("libcurl could not start");
  multi_ = curl_multi_init();
  if (multi_ == nullptr) throw std::runtime_error("libcurl could not create its multi handle");
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, on_socket);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, on_timer);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
}

// Never destroyed: exchanges may be in flight when the process exits.
CurlMulti& CurlMulti::instance() {
  static auto* multi = new CurlMulti;
  return *multi;
}

void CurlMulti::start(std::shared_ptr<Exchange> exchange) {
  if (Runtime::instance().on_runtime_thread()) return add(std::move(exchange));
  asio::post(executor_, [this, exchange = std::move(exchange)]() mutable { add(std::move(exchange)); });
}

// On the runtime thread the exchange ends at once: whatever was queued behind the cancellation,
// such as a piece landing from the pool, finds it ended and sets nothing going again. Leaving
// the multi handle is posted even there: a cancellation may come from inside a libcurl callback.
void CurlMulti::abandon(std::shared_ptr<Exchange> exchange) {
  if (Runtime::instance().on_runtime_thread()) exchange->abandoned();
  asio::post(executor_, [this, exchange = std::move(exchange)] {
    if (running_.contains(exchange->handle())) remove(exchange->handle());
    exchange->abandoned();
  });
}

void CurlMulti::end(const std::shared_ptr<Exchange>& exchange, int curl_code) {
  if (!running_.contains(exchange->handle())) return;
  remove(exchange->handle());
  exchange->finished(curl_code);
}

void CurlMulti::kick() { act(CURL_SOCKET_TIMEOUT, 0); }

// The request goes out at once, before the task that asked for it goes on: a task that asks
// for something ahead and then works without waiting has it on the way meanwhile.
void CurlMulti::add(std::shared_ptr<Exchange> exchange) {
  if (exchange->ended()) return;  // abandoned before it could start
  exchange->started(Exchange::Clock::now());
  act_due_ = true;  // the kick below does what libcurl asks to be done at once for a new transfer
  curl_easy_setopt(exchange->handle(), CURLOPT_OPENSOCKETFUNCTION, on_open);
  curl_easy_setopt(exchange->handle(), CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(exchange->handle(), CURLOPT_CLOSESOCKETFUNCTION, on_close);
  curl_easy_setopt(exchange->handle(), CURLOPT_CLOSESOCKETDATA, this);
  if (curl_multi_add_handle(multi_, exchange->handle()) != CURLM_OK) {
    act_due_ = false;
    exchange->finished(CURLE_OUT_OF_MEMORY);
    return;
  }
  running_.emplace(exchange->handle(), std::move(exchange));
  kick();
}

int CurlMulti::on_socket(CURL*, curl_socket_t socket, int what, void* self, void*) {
  static_cast<CurlMulti*>(self)->watch_socket(socket, what);
  return 0;
}

// libcurl may not be called back from inside its own callback: "at once" is a posted call, and a
// time-out is the timer's. libcurl moves its time-out later at every request; the timer is only
// ever moved earlier, since moving it resets the reactor's own timer, and when it fires early it
// waits again for what is left.
int CurlMulti::on_timer(CURLM*, long timeout_ms, void* self) {
  auto& multi = *static_cast<CurlMulti*>(self);
  multi.curl_deadline_.reset();
  if (timeout_ms == 0) multi.run_now();
  if (timeout_ms > 0) multi.wake_at(Exchange::Clock::now() + std::chrono::milliseconds(timeout_ms));
  return 0;
}

void CurlMulti::wake_at(Exchange::Clock::time_point deadline) {
  curl_deadline_ = deadline;
  if (timer_armed_ && timer_.expiry() <= deadline) return;
  timer_armed_ = true;
  timer_.expires_at(deadline);
  timer_.async_wait([this](error_code error) {
    if (error) return;
    timer_armed_ = false;
    if (!curl_deadline_) return;
    if (*curl_deadline_ > Exchange::Clock::now()) return wake_at(*curl_deadline_);
    curl_deadline_.reset();
    act(CURL_SOCKET_TIMEOUT, 0);
  });
}

// Any socket libcurl opens is a connection's: the resolver's are not opened through here. No
// program the process starts inherits it: a pooled connection outlives its request.
curl_socket_t CurlMulti::on_open(void* self, curlsocktype, curl_sockaddr* address) {
  auto& multi = *static_cast<CurlMulti*>(self);
  const int socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket < 0) return CURL_SOCKET_BAD;
  auto watch = std::make_shared<Watch>(multi.executor_, socket, true);
  error_code error;
  watch->descriptor.assign(socket, error);
  if (error) {
    ::close(socket);
    return CURL_SOCKET_BAD;
  }
  multi.watches_.emplace(socket, std::move(watch));
  return socket;
}

int CurlMulti::on_close(void* self, curl_socket_t socket) {
  auto& multi = *static_cast<CurlMulti*>(self);
  const auto found = multi.watches_.find(socket);
  if (found == multi.watches_.end()) return ::close(socket);
  auto watch = std::move(found->second);
  multi.watches_.erase(found);
  watch->gone = true;
  error_code error;
  watch->descriptor.close(error);
  return error ? -1 : 0;
}

// The socket's watch, made on first use; none when Asio cannot watch it.
std::shared_ptr<CurlMulti::Watch> CurlMulti::watch_of(int socket) {
  if (const auto found = watches_.find(socket); found != watches_.end()) return found->second;
  auto watch = std::make_shared<Watch>(executor_, socket, false);
  error_code error;
  watch->descriptor.assign(socket, error);
  if (error) return nullptr;
  watches_.emplace(socket, watch);
  return watch;
}

void CurlMulti::watch_socket(int socket, int what) {
  const auto found = watches_.find(socket);
  if (what == CURL_POLL_REMOVE) {
    if (found == watches_.end()) return;
    found->second->wanted = CURL_POLL_NONE;
    if (found->second->whole_life) return;
    found->second->gone = true;
    found->second->descriptor.release();
    watches_.erase(found);
    return;
  }
  const auto watch = watch_of(socket);
  if (!watch) {
    // Unwatchable: libcurl hears of it as an error on the socket, and fails the transfer.
    asio::post(executor_, [this, socket] { act(socket, CURL_CSELECT_ERR); });
    return;
  }
  watch->wanted = what;
  arm(watch);
}

void CurlMulti::arm(const std::shared_ptr<Watch>& watch) {
  using Wait = asio::posix::descriptor_base::wait_type;
  if ((watch->wanted & CURL_POLL_IN) && !watch->reading) {
    watch->reading = true;
    watch->descriptor.async_wait(Wait::wait_read, [this, watch](error_code error) {
      watch->reading = false;
      ready(watch, CURL_CSELECT_IN, error);
    });
  }
  if ((watch->wanted & CURL_POLL_OUT) && !watch->writing) {
    watch->writing = true;
    watch->descriptor.async_wait(Wait::wait_write, [this, watch](error_code error) {
      watch->writing = false;
      ready(watch, CURL_CSELECT_OUT, error);
    });
  }
}

// A wait libcurl no longer asks for is dropped; the socket is watched again for as long as it is.
void CurlMulti::ready(const std::shared_ptr<Watch>& watch, int event, error_code error) {
  if (watch->gone || error == asio::error::operation_aborted) return;
  const int direction = event == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
  if ((watch->wanted & direction) == 0) return;
  act(watch->socket, error ? CURL_CSELECT_ERR : event);
  if (!watch->gone) arm(watch);
}

// Any call into libcurl does what is due, so one call stands for every "at once" asked before it.
void CurlMulti::run_now() {
  if (act_due_) return;
  act_due_ = true;
  asio::post(executor_, [this] {
    if (act_due_) act(CURL_SOCKET_TIMEOUT, 0);
  });
}

void CurlMulti::act(int socket, int events) {
  act_due_ = false;
  int still_running = 0;
  curl_multi_socket_action(multi_, socket, events, &still_running);
  collect_finished();
  watch_stalls();
}

void CurlMulti::collect_finished() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    const CURLcode result = message->data.result;
    const auto found = running_.find(message->easy_handle);
    if (found == running_.end()) continue;
    auto exchange = found->second;
    remove(exchange->handle());
    exchange->finished(result);
  }
}

// Arms the stall timer for the earliest moment an exchange could stall. Activity only moves
// those moments later, so a timer already set earlier stays; it looks again when it fires.
void CurlMulti::watch_stalls() {
  std::optional<Exchange::Clock::time_point> earliest;
  for (const auto& [handle, exchange] : running_) {
    const auto deadline = exchange->stall_deadline();
    if (deadline && (!earliest || *deadline < *earliest)) earliest = deadline;
  }
  if (!earliest || (stall_timer_armed_ && stall_timer_.expiry() <= *earliest)) return;
  stall_timer_armed_ = true;
  stall_timer_.expires_at(*earliest);
  stall_timer_.async_wait([this](error_code error) {
    if (error) return;
    stall_timer_armed_ = false;
    end_stalled();
    watch_stalls();
  });
}

void CurlMulti::end_stalled() {
  const auto now = Exchange::Clock::now();
  std::vector<std::shared_ptr<Exchange>> stalled;
  for (const auto& [handle, exchange] : running_) {
    if (exchange->stalled(now)) stalled.push_back(exchange);
  }
  for (const auto& exchange : stalled) {
    remove(exchange->handle());
    exchange->timed_out();
  }
}

void CurlMulti::remove(CURL* handle) {
  curl_multi_remove_handle(multi_, handle);
  running_.erase(handle);
}

}  // namespace tq::base::http::detail

#pragma once

// One libcurl multi handle, and with it one connection pool, for every Client of the process,
// driven from the runtime's io_context: libcurl names the sockets and the time-out it waits on,
// Asio watches them, and curl_multi_socket_action moves the transfers. A request thus starts,
// progresses and ends on the runtime thread, with no other thread in between.

#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

#include <memory>
#include <optional>
#include <unordered_map>

#include "exchange.hpp"

namespace tq::base::http::detail {

class CurlMulti {
 public:
  // Created on first use; lives until the process ends.
  static CurlMulti& instance();

  // Any thread, never from inside libcurl's callbacks.
  void start(std::shared_ptr<Exchange> exchange);
  // Any thread. An exchange still running leaves the multi handle and reports itself
  // abandoned, ending at once when called on the runtime thread; one that already ended is
  // left alone.
  void abandon(std::shared_ptr<Exchange> exchange);

  // The runtime thread, outside libcurl's callbacks: a running exchange leaves the multi handle
  // and ends with `curl_code`.
  void end(const std::shared_ptr<Exchange>& exchange, int curl_code);
  // The same: lets libcurl do what is due now, such as a transfer that was paused going on.
  void kick();

  CurlMulti(const CurlMulti&) = delete;
  CurlMulti& operator=(const CurlMulti&) = delete;

 private:
  struct Watch;

  CurlMulti();

  static int on_socket(CURL* easy, int socket, int what, void* self, void* watch);
  static int on_timer(CURLM* multi, long timeout_ms, void* self);
  static curl_socket_t on_open(void* self, curlsocktype purpose, curl_sockaddr* address);
  static int on_close(void* self, curl_socket_t socket);
  std::shared_ptr<Watch> watch_of(int socket);
  void watch_socket(int socket, int what);
  void run_now();
  void wake_at(Exchange::Clock::time_point deadline);
  void arm(const std::shared_ptr<Watch>& watch);
  void ready(const std::shared_ptr<Watch>& watch, int event, boost::system::error_code error);
  void act(int socket, int events);

  void add(std::shared_ptr<Exchange> exchange);
  void collect_finished();
  void watch_stalls();
  void end_stalled();
  void remove(CURL* handle);

  boost::asio::any_io_executor executor_;
  CURLM* multi_;
  boost::asio::steady_timer timer_;        // libcurl's own time-out
  bool timer_armed_ = false;
  std::optional<Exchange::Clock::time_point> curl_deadline_;
  boost::asio::steady_timer stall_timer_;  // the read time-out of the running exchanges
  bool stall_timer_armed_ = false;
  bool act_due_ = false;  // a call into libcurl is on its way, posted or about to be made
  std::unordered_map<int, std::shared_ptr<Watch>> watches_;
  std::unordered_map<CURL*, std::shared_ptr<Exchange>> running_;
};

}  // namespace tq::base::http::detail

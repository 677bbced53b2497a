#pragma once

// One request and its response as one libcurl easy handle. Built on the caller's thread;
// from `started` on, every member runs on the runtime thread only. A streamed request body and
// a response sink run on the blocking pool (see BodyReadAhead, SinkWriteBehind), and the
// exchange reports its ending only once neither has a piece on the pool: from then on the
// caller owns them again.

#include <boost/system/error_code.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "body_read_ahead.hpp"
#include "client_setup.hpp"
#include "sink_write_behind.hpp"

typedef void CURL;
struct curl_slist;

namespace tq::base::http::detail {

class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  // Called exactly once, on the runtime thread: with an outcome, or with operation_aborted when
  // the exchange was abandoned.
  using Done = std::move_only_function<void(boost::system::error_code, Outcome)>;
  using Clock = std::chrono::steady_clock;

  Exchange(std::shared_ptr<const ClientSetup> setup, std::shared_ptr<Request> request, Done done);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  CURL* handle() const { return easy_; }

  // The stall clock starts; the handle is about to join the multi handle.
  void started(Clock::time_point now);
  // True once the connection stands and no byte moved for longer than the read time-out.
  bool stalled(Clock::time_point now) const;
  // When `stalled` turns true if nothing moves; none before the connection stands.
  std::optional<Clock::time_point> stall_deadline() const;

  // The handle has left the multi handle, or never joined it; these report the ending once,
  // as soon as no piece of a body is on the pool.
  void finished(int curl_code);
  void timed_out();
  void abandoned();
  bool ended() const { return ended_; }

  // libcurl's callbacks.
  std::size_t on_header(std::string_view line);
  std::size_t on_body(std::string_view chunk);
  std::size_t on_read(char* buffer, std::size_t size);
  int on_seek(long long offset, int origin);
  int on_connected();

 private:
  void configure();
  void configure_method();
  void configure_headers();
  void touch();
  // Asks the request's head check about a 2xx response bound for a sink; false refuses it.
  bool head_accepted();
  // Keeps a piece of a body read whole, within the client's reply limit.
  std::size_t keep_body(std::string_view chunk);
  Failure failure_of(int curl_code) const;
  void complete(boost::system::error_code error, Outcome outcome);
  void complete_with(Failure failure);

  // Hands the next piece of a body to the pool, when one is due.
  void pump_reads();
  void pump_sink();
  void read_landed(BodyReadAhead::Landed landed);
  void sink_landed(std::optional<std::string> refusal);
  // Lets libcurl go on in the directions no longer held back.
  void unpause();
  void end_with(std::move_only_function<void()> report, bool flush_sink);
  // Reports the ending once nothing of the exchange is left on the pool.
  void settle();

  template <class Job, class Land>
  void run_on_pool(Job job, Land land);

  std::shared_ptr<const ClientSetup> setup_;
  std::shared_ptr<Request> request_;
  Done done_;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  std::string error_buffer_;

  Response response_;
  std::uint16_t status_in_progress_ = 0;
  bool headers_complete_ = false;
  std::size_t body_offset_ = 0;                  // of an in-memory request body
  std::optional<BodyReadAhead> read_ahead_;      // of a streamed request body
  std::optional<SinkWriteBehind> write_behind_;  // into the request's sink
  bool read_paused_ = false;
  bool write_paused_ = false;
  bool ended_ = false;
  bool flush_sink_ = false;                      // the body ended whole: the sink gets the rest
  std::move_only_function<void()> report_;       // the ending, once settled
  std::optional<std::string> request_body_error_;
  std::optional<std::string> sink_error_;
  bool connected_ = false;
  Clock::time_point last_activity_{};
};

}  // namespace tq::base::http::detail

#include "exchange.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "curl_multi.hpp"
#include "tq/base/ascii_text.hpp"
#include "tq/base/runtime.hpp"

namespace tq::base::http::detail {

namespace {

std::size_t header_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Exchange*>(self)->on_header({data, size * count});
}

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* self) {
  return static_cast<Exchange*>(self)->on_body({data, size * count});
}

std::size_t read_callback(char* buffer, std::size_t size, std::size_t count, void* self) {
  return static_cast<Exchange*>(self)->on_read(buffer, size * count);
}

int seek_callback(void* self, curl_off_t offset, int origin) {
  return static_cast<Exchange*>(self)->on_seek(offset, origin);
}

int prereq_callback(void* self, char*, char*, int, int) { return static_cast<Exchange*>(self)->on_connected(); }

// The longest time sent bytes may stay unacknowledged before the kernel drops the connection:
// a pooled connection whose peer vanished without a word (a NAT or a proxy forgot it) fails
// the next request this soon, and the send loop tries again on a fresh connection, instead of
// the request waiting out the read time-out. A peer that is only slow to answer acknowledges
// what it received, so this never cuts a slow reply.
constexpr unsigned int unacknowledged_timeout_ms = 15'000;

int socket_callback(void*, curl_socket_t socket, curlsocktype) {
  // The socket outlives the exchange in the pool; the option goes with it. A socket that
  // refuses it still works, only without the bound.
  static_cast<void>(::setsockopt(socket, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_timeout_ms,
                                 sizeof unacknowledged_timeout_ms));
  return CURL_SOCKOPT_OK;
}

std::string_view trimmed(std::string_view text) { return trim_ascii(text, " \t\r\n"); }

// "HTTP/1.1 200 OK" and "HTTP/2 200": the three digits after the first space.
std::uint16_t status_of(std::string_view status_line) {
  const auto space = status_line.find(' ');
  if (space == std::string_view::npos || status_line.size() < space + 4) return 0;
  std::uint16_t status = 0;
  for (char digit : status_line.substr(space + 1, 3)) {
    if (digit < '0' || digit > '9') return 0;
    status = static_cast<std::uint16_t>(status * 10 + (digit - '0'));
  }
  return status;
}

Failure::Kind kind_of(CURLcode code) {
  using Kind = Failure::Kind;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL: return Kind::refused_scheme;
    case CURLE_URL_MALFORMAT: return Kind::invalid_request;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return Kind::connect;
    case CURLE_OPERATION_TIMEDOUT: return Kind::timeout;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_WEIRD_SERVER_REPLY:
      return Kind::send;
    case CURLE_TOO_MANY_REDIRECTS: return Kind::redirect;
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_SEND_FAIL_REWIND:
      return Kind::body;
    default: return Kind::other;
  }
}

template <class Value>
void set(CURL* easy, CURLoption option, Value value) {
  // The options set here are all valid for this libcurl; a refusal would only mean an
  // allocation failure, which the transfer then reports itself.
  static_cast<void>(curl_easy_setopt(easy, option, value));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

Exchange::Exchange(std::shared_ptr<const ClientSetup> setup, std::shared_ptr<Request> request, Done done)
    : setup_(std::move(setup)), request_(std::move(request)), done_(std::move(done)), easy_(curl_easy_init()) {
  if (easy_ == nullptr) throw std::runtime_error("libcurl could not create a transfer");
  configure();
  if (auto* streamed = std::get_if<StreamedBody>(&request_->body)) read_ahead_.emplace(streamed->reader);
  if (request_->sink) write_behind_.emplace(std::shared_ptr<ResponseSink>(request_, &request_->sink));
}

Exchange::~Exchange() {
  curl_easy_cleanup(easy_);
  curl_slist_free_all(header_list_);
}

void Exchange::configure() {
  const auto& settings = setup_->settings;
  error_buffer_.assign(CURL_ERROR_SIZE, '\0');
  set(easy_, CURLOPT_ERRORBUFFER, error_buffer_.data());
  set(easy_, CURLOPT_PRIVATE, this);
  set(easy_, CURLOPT_NOSIGNAL, 1L);
  set(easy_, CURLOPT_URL, request_->url.c_str());
  set(easy_, CURLOPT_PROTOCOLS_STR, "https");
  set(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  set(easy_, CURLOPT_FOLLOWLOCATION, 0L);
  set(easy_, CURLOPT_USERAGENT, settings.user_agent.c_str());
  set(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count()));
  set(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
  set(easy_, CURLOPT_TCP_KEEPIDLE, static_cast<long>(settings.tcp_keepalive.count()));
  set(easy_, CURLOPT_TCP_KEEPINTVL, static_cast<long>(settings.tcp_keepalive.count()));
  set(easy_, CURLOPT_MAXAGE_CONN, static_cast<long>(settings.idle_connection_lifetime.count()));
  set(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
  set(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
  if (setup_->ca_bundle) {
    set(easy_, CURLOPT_CAINFO, setup_->ca_bundle->c_str());
    set(easy_, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  }
  set(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(easy_, CURLOPT_HEADERFUNCTION, header_callback);
  set(easy_, CURLOPT_HEADERDATA, this);
  set(easy_, CURLOPT_WRITEFUNCTION, write_callback);
  set(easy_, CURLOPT_WRITEDATA, this);
  set(easy_, CURLOPT_PREREQFUNCTION, prereq_callback);
  set(easy_, CURLOPT_PREREQDATA, this);
  set(easy_, CURLOPT_SOCKOPTFUNCTION, socket_callback);
  if (const auto& limit = request_->low_speed_limit) {
    set(easy_, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(limit->bytes_per_second));
    set(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limit->period.count()));
  }
  configure_method();
  configure_headers();
}

void Exchange::configure_method() {
  const auto method = request_->method;
  const bool has_body = !std::holds_alternative<std::monostate>(request_->body);
  if (method == Method::head) {
    set(easy_, CURLOPT_NOBODY, 1L);
    return;
  }
  if (has_body || method == Method::post || method == Method::put || method == Method::patch) {
    curl_off_t size = 0;
    if (const auto* bytes = std::get_if<std::string>(&request_->body)) size = static_cast<curl_off_t>(bytes->size());
    if (const auto* streamed = std::get_if<StreamedBody>(&request_->body)) {
      size = streamed->size ? static_cast<curl_off_t>(*streamed->size) : -1;
    }
    set(easy_, CURLOPT_POST, 1L);
    set(easy_, CURLOPT_POSTFIELDSIZE_LARGE, size);
    set(easy_, CURLOPT_READFUNCTION, read_callback);
    set(easy_, CURLOPT_READDATA, this);
    set(easy_, CURLOPT_SEEKFUNCTION, seek_callback);
    set(easy_, CURLOPT_SEEKDATA, this);
  }
  if (method != Method::get && method != Method::post) {
    set(easy_, CURLOPT_CUSTOMREQUEST, std::string(method_name(method)).c_str());
  }
}

void Exchange::configure_headers() {
  const auto add = [this](const std::string& line) {
    if (auto* grown = curl_slist_append(header_list_, line.c_str())) {
      header_list_ = grown;
    } else {
      throw std::bad_alloc();
    }
  };
  for (const auto& [name, value] : request_->headers) {
    // "Name:" alone would remove the field; "Name;" sends it with an empty value.
    add(value.empty() ? name + ";" : name + ": " + value);
  }
  // libcurl would otherwise label a body form data, and wait for "100 Continue" before a large one.
  if (!find_header(request_->headers, "Content-Type")) add("Content-Type:");
  if (!find_header(request_->headers, "Expect")) add("Expect:");
  set(easy_, CURLOPT_HTTPHEADER, header_list_);
}

void Exchange::started(Clock::time_point now) {
  last_activity_ = now;
  pump_reads();
}

void Exchange::touch() { last_activity_ = Clock::now(); }

std::optional<Exchange::Clock::time_point> Exchange::stall_deadline() const {
  if (!connected_) return std::nullopt;
  return last_activity_ + setup_->settings.read_timeout;
}

bool Exchange::stalled(Clock::time_point now) const {
  const auto deadline = stall_deadline();
  return deadline && now >= *deadline;
}

// libcurl is about to send the request. An exchange abandoned on the runtime thread leaves the
// multi handle only in a posted call, and a socket event queued before that call can still move
// its transfer this far: its caller gave the request up, so it is not sent.
int Exchange::on_connected() {
  if (ended_) return CURL_PREREQFUNC_ABORT;
  connected_ = true;
  touch();
  return CURL_PREREQFUNC_OK;
}

// An exchange abandoned before it left the multi handle refuses what libcurl still offers: the
// caller owns the request, its sink and its body again.
std::size_t Exchange::on_header(std::string_view line) {
  if (ended_) return 0;
  touch();
  if (line.starts_with("HTTP/")) {
    status_in_progress_ = status_of(line);
    response_.headers.clear();
    response_.body.clear();
    headers_complete_ = false;
    return line.size();
  }
  if (headers_complete_) return line.size();  // trailers
  const auto field = trimmed(line);
  if (field.empty()) {
    // An informational response (100 Continue) is followed by the real one.
    if (status_in_progress_ >= 200) {
      response_.status = status_in_progress_;
      headers_complete_ = true;
      if (!head_accepted()) return 0;
    }
    return line.size();
  }
  if ((line.front() == ' ' || line.front() == '\t') && !response_.headers.empty()) {
    response_.headers.back().second += ' ';
    response_.headers.back().second += field;
    return line.size();
  }
  const auto colon = field.find(':');
  if (colon == std::string_view::npos) return line.size();
  response_.headers.emplace_back(std::string(trimmed(field.substr(0, colon))),
                                 std::string(trimmed(field.substr(colon + 1))));
  return line.size();
}

bool Exchange::head_accepted() {
  if (!request_->sink || !request_->sink_head || !is_success(response_.status)) return true;
  try {
    if (request_->sink_head(response_)) return true;
    sink_error_ = "the response body was refused";
  } catch (const std::exception& error) {
    sink_error_ = std::string("the response body was refused: ") + error.what();
  }
  return false;
}

std::size_t Exchange::on_body(std::string_view chunk) {
  if (ended_) return 0;
  touch();
  if (!write_behind_ || !is_success(response_.status)) return keep_body(chunk);
  switch (write_behind_->take(chunk)) {
    case SinkWriteBehind::Take::taken:
      pump_sink();
      return chunk.size();
    case SinkWriteBehind::Take::held_back:
      write_paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    case SinkWriteBehind::Take::refused:
      break;
  }
  return 0;
}

std::size_t Exchange::keep_body(std::string_view chunk) {
  const auto limit = setup_->settings.max_reply_bytes;
  if (chunk.size() > limit - response_.body.size()) {
    sink_error_ = "the reply is longer than " + std::to_string(limit) + " bytes";
    return 0;
  }
  // A declared length is room taken once, instead of the string doubling as the body grows.
  if (response_.body.empty()) response_.body.reserve(std::min(response_.declared_length().value_or(0), limit));
  response_.body.append(chunk);
  return chunk.size();
}

std::size_t Exchange::on_read(char* buffer, std::size_t size) {
  if (ended_) return CURL_READFUNC_ABORT;
  touch();
  if (const auto* bytes = std::get_if<std::string>(&request_->body)) {
    const auto count = std::min(size, bytes->size() - body_offset_);
    std::memcpy(buffer, bytes->data() + body_offset_, count);
    body_offset_ += count;
    return count;
  }
  if (!read_ahead_) return 0;
  auto copied = read_ahead_->copy({buffer, size});
  pump_reads();
  if (!copied) {
    request_body_error_ = std::move(copied.error());
    return CURL_READFUNC_ABORT;
  }
  if (!*copied) {
    read_paused_ = true;
    return CURL_READFUNC_PAUSE;
  }
  return **copied;
}

int Exchange::on_seek(long long offset, int origin) {
  if (origin != SEEK_SET || offset < 0) return CURL_SEEKFUNC_CANTSEEK;
  if (const auto* bytes = std::get_if<std::string>(&request_->body)) {
    if (static_cast<std::size_t>(offset) > bytes->size()) return CURL_SEEKFUNC_CANTSEEK;
    body_offset_ = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }
  if (offset != 0) return CURL_SEEKFUNC_CANTSEEK;
  if (read_ahead_) {
    // The reader rewinds on the pool, before its next read; one that cannot fails that read.
    read_ahead_->rewind();
    pump_reads();
  }
  return CURL_SEEKFUNC_OK;
}

Failure Exchange::failure_of(int curl_code) const {
  const auto code = static_cast<CURLcode>(curl_code);
  if (request_body_error_) return Failure{Failure::Kind::body, "request body: " + *request_body_error_};
  if (sink_error_) return Failure{Failure::Kind::body, *sink_error_};
  std::string text = error_buffer_.c_str();
  if (text.empty()) text = curl_easy_strerror(code);
  // No overall time-out is set, so once connected a time-out is the low-speed limit's.
  if (code == CURLE_OPERATION_TIMEDOUT && connected_ && request_->low_speed_limit) {
    return Failure{Failure::Kind::too_slow, std::move(text)};
  }
  return Failure{kind_of(code), std::move(text)};
}

// The sink still gets what arrived before the ending, as it would have had it at once.
void Exchange::finished(int curl_code) {
  end_with(
      [this, curl_code] {
        if (curl_code == CURLE_OK && !sink_error_) {
          response_.url = request_->url;
          complete({}, std::move(response_));
          return;
        }
        complete_with(failure_of(curl_code == CURLE_OK ? CURLE_WRITE_ERROR : curl_code));
      },
      true);
}

void Exchange::timed_out() {
  end_with(
      [this] {
        complete_with(Failure{Failure::Kind::timeout, "no data moved for " +
                                                          std::to_string(setup_->settings.read_timeout.count()) +
                                                          " ms (read time-out)"});
      },
      true);
}

void Exchange::abandoned() {
  end_with(
      [this] {
        complete(boost::asio::error::operation_aborted,
                 std::unexpected(Failure{Failure::Kind::other, "the exchange was abandoned"}));
      },
      false);
}

void Exchange::end_with(std::move_only_function<void()> report, bool flush_sink) {
  if (ended_) return;
  ended_ = true;
  flush_sink_ = flush_sink;
  report_ = std::move(report);
  settle();
}

void Exchange::settle() {
  pump_sink();
  const bool reading = read_ahead_ && read_ahead_->busy();
  const bool writing = write_behind_ && write_behind_->busy();
  if (reading || writing || !report_) return;
  std::exchange(report_, nullptr)();
}

// The job runs on the pool; its result lands on the runtime thread, and the exchange lives on
// until it has.
template <class Job, class Land>
void Exchange::run_on_pool(Job job, Land land) {
  asio::post(Runtime::instance().blocking_executor(), [self = shared_from_this(), job = std::move(job), land]() mutable {
    auto landed = job.run();
    asio::post(Runtime::instance().executor(), [self = std::move(self), landed = std::move(landed), land]() mutable {
      std::invoke(land, *self, std::move(landed));
    });
  });
}

void Exchange::pump_reads() {
  if (!read_ahead_ || ended_) return;
  if (auto job = read_ahead_->next_job()) run_on_pool(std::move(*job), &Exchange::read_landed);
}

void Exchange::pump_sink() {
  if (!write_behind_ || (ended_ && !flush_sink_)) return;
  if (auto job = write_behind_->next_job(ended_)) run_on_pool(std::move(*job), &Exchange::sink_landed);
}

void Exchange::read_landed(BodyReadAhead::Landed landed) {
  touch();
  read_ahead_->land(std::move(landed));
  if (ended_) return settle();
  pump_reads();
  if (std::exchange(read_paused_, false)) unpause();
}

void Exchange::sink_landed(std::optional<std::string> refusal) {
  touch();
  write_behind_->land(std::move(refusal));
  if (const auto& refused = write_behind_->refusal()) sink_error_ = *refused;
  if (ended_) return settle();
  // A refusing sink ends the exchange now rather than at the next byte, which may never come.
  if (sink_error_) return CurlMulti::instance().end(shared_from_this(), CURLE_WRITE_ERROR);
  pump_sink();
  if (write_behind_->resume()) {
    write_paused_ = false;
    unpause();
  }
}

void Exchange::unpause() {
  const int still_paused = (read_paused_ ? CURLPAUSE_SEND : 0) | (write_paused_ ? CURLPAUSE_RECV : 0);
  curl_easy_pause(easy_, still_paused);
  CurlMulti::instance().kick();
}

// After the header fields the response stands and the failure is its body's: it could not be
// stored, it stalled or crawled, or else the connection broke while it arrived.
void Exchange::complete_with(Failure failure) {
  if (!headers_complete_) {
    complete({}, std::unexpected(std::move(failure)));
    return;
  }
  using Kind = Failure::Kind;
  if (failure.kind != Kind::body && failure.kind != Kind::timeout && failure.kind != Kind::too_slow) {
    failure.kind = Kind::send;
  }
  response_.url = request_->url;
  response_.body_failure = std::move(failure);
  complete({}, std::move(response_));
}

void Exchange::complete(boost::system::error_code error, Outcome outcome) {
  if (!done_) return;
  auto done = std::move(done_);
  done_ = nullptr;
  done(error, std::move(outcome));
}

}  // namespace tq::base::http::detail

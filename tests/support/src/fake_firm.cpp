// The only translation unit that sees cpp-httplib.

#include <tq/testing/fake_firm.hpp>

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#define CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_TCP_NODELAY true
#include <httplib.h>

#include <tq/testing/test_ca.hpp>

#include "tq/base/ascii_text.hpp"

#include "journal.hpp"
#include "route_table.hpp"

namespace tq::testing {
namespace {

// httplib parses multipart request bodies instead of keeping their bytes, and compresses
// replies when the client accepts it. Renaming these request headers before it reads the body
// keeps both bodies byte for byte; the journal records the original names.
constexpr std::string_view kHiddenPrefix = "x-tq-fake-hidden-";
constexpr std::array<std::string_view, 2> kHiddenFromHttplib = {"Content-Type", "Accept-Encoding"};

void hide_from_httplib(httplib::Headers& headers) {
  for (const auto name : kHiddenFromHttplib) {
    const auto [first, last] = headers.equal_range(std::string(name));
    httplib::Headers hidden;
    for (auto it = first; it != last; ++it) hidden.emplace(std::string(kHiddenPrefix) + it->first, it->second);
    headers.erase(first, last);
    headers.merge(hidden);
  }
}

HeaderMap as_received(const httplib::Headers& headers) {
  HeaderMap received;
  for (const auto& [name, value] : headers) {
    const bool hidden = std::string_view(name).starts_with(kHiddenPrefix);
    received.emplace(hidden ? name.substr(kHiddenPrefix.size()) : name, value);
  }
  return received;
}

RecordedRequest record(const httplib::Request& request) {
  return RecordedRequest{.method = request.method,
                         .target = request.target,
                         .headers = as_received(request.headers),
                         .body = request.body,
                         .received_at = std::chrono::steady_clock::now()};
}

bool is_content_type(std::string_view name) {
  const CaseInsensitiveLess less;
  return !less(name, "Content-Type") && !less("Content-Type", name);
}

std::string content_type_of(const Reply& reply) {
  for (const auto& [name, value] : reply.headers) {
    if (is_content_type(name)) return value;
  }
  return "application/octet-stream";
}

// Sends the first `drop_after` bytes under a Content-Length for the whole body, then fails the
// write, which makes httplib close the connection.
void write_cut_short(Reply reply, httplib::Response& response) {
  for (const auto& [name, value] : reply.headers) {
    if (!is_content_type(name)) response.set_header(name, value);
  }
  const std::size_t size = reply.body.size();
  const std::size_t cut = *reply.drop_after;
  const std::string content_type = content_type_of(reply);
  response.set_content_provider(
      size, content_type,
      [body = std::move(reply.body), cut](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        if (offset >= cut) return false;
        return sink.write(body.data() + offset, std::min(length, cut - offset));
      });
}

// Pieces of at most this size are made and sent at a time.
constexpr std::size_t kGeneratedPiece = 1 << 20;

void write_generated(Reply reply, httplib::Response& response) {
  std::string content_type = "application/octet-stream";
  for (const auto& [name, value] : reply.headers) {
    if (base::equals_ignoring_ascii_case(name, "Content-Type")) {
      content_type = value;
    } else {
      response.set_header(name, value);
    }
  }
  response.set_content_provider(
      reply.generated_size, content_type,
      [generate = std::move(reply.generate)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        const auto piece = generate(offset, std::min(length, kGeneratedPiece));
        return sink.write(piece.data(), piece.size());
      });
}

// Pieces of a chunked body: small, so that a client sees several.
constexpr std::size_t kChunk = 1 << 10;

void write_chunked(Reply reply, httplib::Response& response) {
  for (const auto& [name, value] : reply.headers) {
    if (!is_content_type(name)) response.set_header(name, value);
  }
  response.set_chunked_content_provider(
      content_type_of(reply), [body = std::move(reply.body)](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        return sink.write(body.data() + offset, std::min(kChunk, body.size() - offset));
      });
}

void write_reply(Reply reply, httplib::Response& response) {
  response.status = reply.status;
  if (reply.drop_after) return write_cut_short(std::move(reply), response);
  if (reply.generate) return write_generated(std::move(reply), response);
  if (reply.chunked) return write_chunked(std::move(reply), response);
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);
  response.body = std::move(reply.body);
}

// The port of a socket's own address (`own`) or its peer's; none when it is no TCP socket.
std::optional<int> port_of(int socket, bool own) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  if ((own ? ::getsockname(socket, raw, &length) : ::getpeername(socket, raw, &length)) != 0) return std::nullopt;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(raw)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(raw)->sin6_port);
  return std::nullopt;
}

// Shuts the server's side of the connection `request` came on: httplib hides the socket, but
// it is the one whose own port is the request's local port and whose peer's is its remote port
// (the client of a test in this process holds the mirror image). httplib closes it after its
// reply fails.
void hang_up(const httplib::Request& request) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int socket = std::stoi(entry.path().filename().string());
    if (port_of(socket, true) == request.local_port && port_of(socket, false) == request.remote_port) {
      ::shutdown(socket, SHUT_RDWR);
      return;
    }
  }
}

// Server threads, each serving one connection at a time.
constexpr std::size_t kWorkers = 32;

}  // namespace

class FakeFirm::Server {
 public:
  explicit Server(FakeFirmAddress address)
      : host_(std::move(address.host)),
        https_(TestCa::instance().server_certificate().c_str(),
               TestCa::instance().server_key().c_str()) {
    if (!https_.is_valid()) throw std::runtime_error("fake firm: cannot load the test certificates");
    configure();
    port_ = bind(address.port);
    listener_ = std::thread([this] {
      https_.listen_after_bind();
      listener_done_ = true;
    });
    // httplib's stop() does nothing until its accept loop has begun. The socket already
    // accepts connections, so this only waits for the loop's first instructions.
    while (!https_.is_running() && !listener_done_) std::this_thread::yield();
  }

  ~Server() {
    {
      std::lock_guard lock(stop_mutex_);
      stopping_ = true;
    }
    stopped_.notify_all();
    https_.stop();
    listener_.join();
  }

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  RouteTable& routes() { return routes_; }
  Journal& journal() { return journal_; }
  const Journal& journal() const { return journal_; }

 private:
  std::uint16_t bind(std::uint16_t port) {
    const std::string where = host_ + ":" + std::to_string(port);
    if (port == 0) {
      const int bound = https_.bind_to_any_port(host_);
      if (bound <= 0) throw std::runtime_error("fake firm: cannot bind to " + where);
      return static_cast<std::uint16_t>(bound);
    }
    if (!https_.bind_to_port(host_, port)) throw std::runtime_error("fake firm: cannot bind to " + where);
    return port;
  }

  void configure() {
    // Debian builds httplib as a library, so the macro above does not reach its constructor.
    https_.set_tcp_nodelay(true);
    // An idle kept-alive client connection holds up stop() for up to this long.
    https_.set_keep_alive_timeout(1);
    // httplib closes a kept-alive connection after 5 requests by default; a client's pool
    // should be seen reusing one connection for as long as it likes.
    https_.set_keep_alive_max_count(1'000'000);
    // Every open connection holds a worker: the Drive's seed keeps ten requests open at once, and
    // a test may hold them all while other requests come.
    https_.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
    https_.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
      // httplib hands out its own non-const request here; it has not read the body yet.
      auto& unread = const_cast<httplib::Request&>(request);
      hide_from_httplib(unread.headers);
      // Range requests get the scripted reply, not one httplib cuts to the range.
      unread.ranges.clear();
      return httplib::Server::HandlerResponse::Unhandled;
    });
    const auto serve = [this](const httplib::Request& request, httplib::Response& response) {
      this->serve(request, record(request), response);
    };
    // httplib hands the body of these methods to a content reader before it would read it
    // whole, so that a streaming handler can take it piece by piece.
    const auto serve_with_reader = [this](const httplib::Request& request, httplib::Response& response,
                                          const httplib::ContentReader& reader) {
      this->serve_with_reader(request, response, reader);
    };
    const std::string any_path = R"([\s\S]*)";
    https_.Get(any_path, serve);
    https_.Post(any_path, serve_with_reader);
    https_.Put(any_path, serve_with_reader);
    https_.Patch(any_path, serve_with_reader);
    https_.Delete(any_path, serve);
    https_.Options(any_path, serve);
  }

  void serve(const httplib::Request& request, RecordedRequest recorded, httplib::Response& response) {
    journal_.add(recorded);
    Reply reply = routes_.reply_for(recorded);
    answer(request, std::move(reply), response);
  }

  void answer(const httplib::Request& request, Reply reply, httplib::Response& response) {
    wait_unless_stopping(reply.delay);
    if (reply.hang_up) return hang_up(request);
    write_reply(std::move(reply), response);
  }

  void serve_with_reader(const httplib::Request& request, httplib::Response& response,
                         const httplib::ContentReader& reader) {
    RecordedRequest recorded = record(request);
    if (auto streaming = routes_.streaming_handler_for(recorded)) {
      return serve_streaming(request, std::move(recorded), streaming, response, reader);
    }
    const bool whole = reader([&](const char* data, std::size_t size) {
      recorded.body.append(data, size);
      return true;
    });
    // Like httplib itself, a body that broke off is not served (the connection is gone).
    if (!whole) {
      response.status = 400;
      return;
    }
    serve(request, std::move(recorded), response);
  }

  void serve_streaming(const httplib::Request& request, RecordedRequest head,
                       const RouteTable::StreamingHandler& handler, httplib::Response& response,
                       const httplib::ContentReader& reader) {
    journal_.add(head);
    bool read = false;
    const FakeFirm::BodyPieces body = [&](const std::function<void(std::string_view)>& piece) {
      if (std::exchange(read, true)) return false;
      return reader([&](const char* data, std::size_t size) {
        piece(std::string_view(data, size));
        return true;
      });
    };
    Reply reply = handler(head, body);
    // An unread body would be taken for the next request on this connection.
    if (!read) body([](std::string_view) {});
    answer(request, std::move(reply), response);
  }

  void wait_unless_stopping(std::chrono::milliseconds delay) {
    std::unique_lock lock(stop_mutex_);
    stopped_.wait_for(lock, delay, [this] { return stopping_; });
  }

  const std::string host_;
  RouteTable routes_;
  Journal journal_;
  std::mutex stop_mutex_;
  std::condition_variable stopped_;
  bool stopping_ = false;  // guarded by stop_mutex_
  httplib::SSLServer https_;
  std::uint16_t port_ = 0;
  std::atomic<bool> listener_done_ = false;
  std::thread listener_;
};

FakeFirm::FakeFirm() : FakeFirm(FakeFirmAddress{}) {}

FakeFirm::FakeFirm(FakeFirmAddress address) : server_(std::make_unique<Server>(std::move(address))) {}

FakeFirm::~FakeFirm() = default;

std::uint16_t FakeFirm::port() const { return server_->port(); }

std::string FakeFirm::base_url() const { return "https://" + server_->host() + ":" + std::to_string(port()); }

void FakeFirm::script(std::string method, std::string path, Reply reply) {
  server_->routes().script(std::move(method), std::move(path), std::move(reply));
}

void FakeFirm::always(std::string method, std::string path, Reply reply) {
  server_->routes().always(std::move(method), std::move(path), std::move(reply));
}

void FakeFirm::unscript(const std::string& method, const std::string& path) { server_->routes().unscript(method, path); }

void FakeFirm::refuse_when(Refusal refusal) { server_->routes().refuse_when(std::move(refusal)); }

void FakeFirm::lose_answers(std::string method, std::string path, std::size_t count, Reply reply) {
  server_->routes().lose_answers(std::move(method), std::move(path), count, std::move(reply));
}

void FakeFirm::handle(std::string method, std::string path, Handler handler) {
  server_->routes().handle(std::move(method), std::move(path), std::move(handler));
}

void FakeFirm::handle_prefix(std::string method, std::string path_prefix, Handler handler) {
  server_->routes().handle_prefix(std::move(method), std::move(path_prefix), std::move(handler));
}

void FakeFirm::handle_streaming_prefix(std::string method, std::string path_prefix, StreamingHandler handler) {
  server_->routes().handle_streaming_prefix(std::move(method), std::move(path_prefix), std::move(handler));
}

void FakeFirm::reset() {
  server_->routes().clear();
  server_->journal().clear();
}

std::vector<RecordedRequest> FakeFirm::requests() const { return server_->journal().all(); }

std::vector<RecordedRequest> FakeFirm::requests_for(std::string_view method, std::string_view path) const {
  return server_->journal().matching(method, path);
}

bool FakeFirm::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
  return server_->journal().wait_for(count, timeout);
}

}  // namespace tq::testing

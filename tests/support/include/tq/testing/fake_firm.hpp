#pragma once

// An in-process HTTPS fake of the firm's service, on 127.0.0.1 unless told otherwise,
// certified by the TestCa.
//
// Routes are (method, raw path): the path as sent, percent-escapes kept, without the query.
// A request is answered by, in this order: the route's scripted replies, the route's handler,
// the handler of the longest matching path prefix (plain or streaming), or else 404 with an
// empty body. Every request is journaled as received, whatever answers it; a request that a
// streaming handler answers is journaled with an empty body as soon as its head arrived.
// All members may be called from any thread, also from inside a handler.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tq/testing/recorded_request.hpp>
#include <tq/testing/reply.hpp>

namespace tq::testing {

// Where the fake listens. Tests take the defaults; a program that serves a firm under its real
// host names (mapped to a loopback address) listens where those names lead.
struct FakeFirmAddress {
  // An IPv4 address.
  std::string host = "127.0.0.1";
  // 0: an ephemeral port.
  std::uint16_t port = 0;
};

class FakeFirm {
 public:
  // Runs on the server's worker threads; may be called concurrently.
  using Handler = std::function<Reply(const RecordedRequest&)>;
  // Reads the body of a streamed request: hands every piece to `piece` as it arrives. True
  // when the body arrived whole, false when the client stopped sending. Call it once.
  using BodyPieces = std::function<bool(const std::function<void(std::string_view piece)>& piece)>;
  // Receives the request without its body and reads the body itself, so that a body of any
  // size is never held whole. What it leaves unread is read and dropped before the reply.
  using StreamingHandler = std::function<Reply(const RecordedRequest& head, const BodyPieces& body)>;

  // Listens on 127.0.0.1 at an ephemeral port before returning, so clients may connect at once.
  // Throws std::runtime_error when the server cannot start.
  FakeFirm();
  // The same at `address`; throws std::runtime_error when it cannot be bound.
  explicit FakeFirm(FakeFirmAddress address);
  // Stops listening, cuts short scripted delays and waits for the server threads.
  ~FakeFirm();
  FakeFirm(const FakeFirm&) = delete;
  FakeFirm& operator=(const FakeFirm&) = delete;

  std::uint16_t port() const;
  // "https://HOST:PORT"
  std::string base_url() const;

  // Queues `reply` for the route; replies go out in order, and the last one left repeats.
  // Throws std::invalid_argument when `reply.drop_after` does not cut the body short.
  void script(std::string method, std::string path, Reply reply);
  // Replaces whatever the route has queued with `reply`, answered from now on.
  void always(std::string method, std::string path, Reply reply);
  // Forgets what the route has queued, so that its handlers answer it again.
  void unscript(const std::string& method, const std::string& path);
  // The next `count` requests of the route are acted on as ever, but the client gets `reply`
  // in place of the answer, as from a proxy that lost it: a 502, or a body cut short.
  void lose_answers(std::string method, std::string path, std::size_t count, Reply reply);
  // Answers a request with the reply `refusal` gives, before its route's scripted replies and
  // handlers, as a service that is down or refuses some requests (a request streamed to its
  // handler, such as a quarantine post, is not shown to it); none lets the request through.
  // It runs on the server's threads, outside the fake's lock, and may wait there (a slow
  // service). An empty function stops it; reset() does too.
  using Refusal = std::function<std::optional<Reply>(const RecordedRequest&)>;
  void refuse_when(Refusal refusal);
  // Answers the route with `handler` when nothing is scripted for it.
  void handle(std::string method, std::string path, Handler handler);
  // Answers every path that starts with `path_prefix` and has no route of its own.
  void handle_prefix(std::string method, std::string path_prefix, Handler handler);
  // The same with a streaming handler, for "POST", "PUT" or "PATCH" (a plain prefix handler
  // of the same length wins).
  void handle_streaming_prefix(std::string method, std::string path_prefix, StreamingHandler handler);

  // Forgets every scripted reply and handler and empties the journal, so that one fake can
  // serve test after test: what a test scripted answers 404 in the next. Models installed on
  // the fake (FakeDocuments, FakeFolders) lose their routes with it; install fresh ones. A
  // request already being answered finishes as it began, but is not in the emptied journal.
  void reset();

  // Copies of the journal, in arrival order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_for(std::string_view method, std::string_view path) const;
  // Waits until the journal holds at least `count` requests; false when `timeout` passed first.
  bool wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

 private:
  class Server;
  std::unique_ptr<Server> server_;
};

}  // namespace tq::testing

#pragma once

// Decides what the fake firm service answers: scripted replies, handlers, or 404.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <tq/testing/fake_firm.hpp>

namespace tq::testing {

class RouteTable {
 public:
  using Handler = FakeFirm::Handler;
  using StreamingHandler = FakeFirm::StreamingHandler;

  void script(std::string method, std::string path, Reply reply);
  void always(std::string method, std::string path, Reply reply);
  void unscript(const std::string& method, const std::string& path);
  void lose_answers(std::string method, std::string path, std::size_t count, Reply reply);
  void refuse_when(FakeFirm::Refusal refusal);
  void handle(std::string method, std::string path, Handler handler);
  void handle_prefix(std::string method, std::string path_prefix, Handler handler);
  void handle_streaming_prefix(std::string method, std::string path_prefix, StreamingHandler handler);
  // Forgets every scripted reply and handler. A handler already running keeps its own copy.
  void clear();

  // The streaming handler that is to answer `head` (a request whose body was not read yet):
  // none when the route has scripted replies or a handler of its own, or when a plain prefix
  // handler matches at least as much of the path.
  StreamingHandler streaming_handler_for(const RecordedRequest& head) const;

  // Takes the next scripted reply or runs the handler (outside the lock, so a handler may
  // script further replies).
  Reply reply_for(const RecordedRequest& request);

 private:
  using Route = std::pair<std::string, std::string>;  // method, raw path

  std::optional<Reply> take_scripted(const Route& route);
  Handler find_handler(const Route& route) const;
  // The handler with the longest prefix of the route's path, and that prefix's length.
  template <class H>
  static std::pair<const H*, std::size_t> longest_prefix(const std::map<Route, H>& handlers, const Route& route);

  mutable std::mutex mutex_;
  // The route's reply with its body cut short when its answer is to be lost.
  Reply unless_lost(const Route& route, Reply reply);

  FakeFirm::Refusal refusal_;                    // guarded by mutex_
  std::map<Route, std::deque<Reply>> scripted_;  // guarded by mutex_; never holds empty queues
  // How many answers of the route to lose yet, and what the client gets instead.
  std::map<Route, std::pair<std::size_t, Reply>> answers_to_lose_;  // guarded by mutex_
  std::map<Route, Handler> handlers_;            // guarded by mutex_
  std::map<Route, Handler> prefix_handlers_;     // guarded by mutex_
  std::map<Route, StreamingHandler> streaming_prefix_handlers_;  // guarded by mutex_
};

}  // namespace tq::testing

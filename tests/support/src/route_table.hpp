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

  void script(std::string method, std::string path, Reply reply);
  void always(std::string method, std::string path, Reply reply);
  void handle(std::string method, std::string path, Handler handler);
  void handle_prefix(std::string method, std::string path_prefix, Handler handler);

  // Takes the next scripted reply or runs the handler (outside the lock, so a handler may
  // script further replies).
  Reply reply_for(const RecordedRequest& request);

 private:
  using Route = std::pair<std::string, std::string>;  // method, raw path

  std::optional<Reply> take_scripted(const Route& route);
  Handler find_handler(const Route& route) const;

  mutable std::mutex mutex_;
  std::map<Route, std::deque<Reply>> scripted_;  // guarded by mutex_; never holds empty queues
  std::map<Route, Handler> handlers_;            // guarded by mutex_
  std::map<Route, Handler> prefix_handlers_;     // guarded by mutex_
};

}  // namespace tq::testing

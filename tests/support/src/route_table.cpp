/*
 * Stores replies and handlers by method and raw path, and picks the one that answers a request.
 * reply_for asks the refusal first, then the scripted replies, then the handlers, and falls back
 * to 404; scripted and handler replies pass through unless_lost on the way out. The helpers
 * take_scripted, find_handler and unless_lost lock the mutex themselves, so they must be called
 * without it, while longest_prefix expects its caller to hold it.
 */
#include "route_table.hpp"

#include <stdexcept>

namespace tq::testing {
namespace {

void check_drop(const Reply& reply) {
  // The cut must fall inside the body, so an empty body allows no drop_after at all.
  if (reply.drop_after && *reply.drop_after >= reply.body.size()) {
    throw std::invalid_argument("drop_after must be smaller than the body's size");
  }
}

}  // namespace

void RouteTable::script(std::string method, std::string path, Reply reply) {
  check_drop(reply);
  std::lock_guard lock(mutex_);
  // Replies queue up: after scripting A and B, the route answers A, B, B and so on, because the
  // last one stays.
  scripted_[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void RouteTable::always(std::string method, std::string path, Reply reply) {
  check_drop(reply);
  std::lock_guard lock(mutex_);
  auto& queue = scripted_[{std::move(method), std::move(path)}];
  // With the queue cut to a single reply, take_scripted repeats it until the route is scripted
  // again.
  queue.clear();
  queue.push_back(std::move(reply));
}

void RouteTable::unscript(const std::string& method, const std::string& path) {
  std::lock_guard lock(mutex_);
  scripted_.erase({method, path});
}

void RouteTable::lose_answers(std::string method, std::string path, std::size_t count, Reply reply) {
  check_drop(reply);
  std::lock_guard lock(mutex_);
  // A second call replaces the remaining count and the reply; it does not add to them.
  answers_to_lose_.insert_or_assign({std::move(method), std::move(path)}, std::pair{count, std::move(reply)});
}

void RouteTable::refuse_when(FakeFirm::Refusal refusal) {
  std::lock_guard lock(mutex_);
  refusal_ = std::move(refusal);
}

void RouteTable::handle(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{std::move(method), std::move(path)}] = std::move(handler);
}

void RouteTable::handle_prefix(std::string method, std::string path_prefix, Handler handler) {
  std::lock_guard lock(mutex_);
  prefix_handlers_[{std::move(method), std::move(path_prefix)}] = std::move(handler);
}

void RouteTable::handle_streaming_prefix(std::string method, std::string path_prefix, StreamingHandler handler) {
  std::lock_guard lock(mutex_);
  streaming_prefix_handlers_[{std::move(method), std::move(path_prefix)}] = std::move(handler);
}

void RouteTable::clear() {
  std::lock_guard lock(mutex_);
  refusal_ = nullptr;
  scripted_.clear();
  answers_to_lose_.clear();
  handlers_.clear();
  prefix_handlers_.clear();
  streaming_prefix_handlers_.clear();
}

RouteTable::StreamingHandler RouteTable::streaming_handler_for(const RecordedRequest& head) const {
  const Route route{head.method, std::string(head.path())};
  std::lock_guard lock(mutex_);
  if (scripted_.contains(route) || handlers_.contains(route)) return {};
  const auto [streaming, streaming_size] = longest_prefix(streaming_prefix_handlers_, route);
  const auto [plain, plain_size] = longest_prefix(prefix_handlers_, route);
  // A streaming prefix must be strictly longer: "/files/up" beats a plain "/files/", but equal
  // lengths go to the plain handler.
  if (streaming == nullptr || (plain != nullptr && plain_size >= streaming_size)) return {};
  // The handler is copied while the lock is still held, since the pointer leads into the map and a
  // later clear would leave it dangling.
  return [handler = *streaming](const RecordedRequest& request, const FakeFirm::BodyPieces& body) {
    Reply reply = handler(request, body);
    check_drop(reply);
    return reply;
  };
}

Reply RouteTable::reply_for(const RecordedRequest& request) {
  const Route route{request.method, std::string(request.path())};
  // Copied under the lock but called outside it, so that a refusal may use this table without
  // deadlock. A refused request uses up neither a scripted reply nor a lost answer.
  const auto refusal = [this] {
    std::lock_guard lock(mutex_);
    return refusal_;
  }();
  if (refusal) {
    if (auto refused = refusal(request)) {
      check_drop(*refused);
      return *refused;
    }
  }
  if (auto scripted = take_scripted(route)) return unless_lost(route, std::move(*scripted));
  if (auto handler = find_handler(route)) {
    Reply reply = handler(request);
    check_drop(reply);
    return unless_lost(route, std::move(reply));
  }
  return Reply{.status = 404};
}

// By now the scripted reply is taken or the handler has run, so the request has had its effect and
// just the answer is replaced. A count of 2 replaces two answers and lets the third through.
Reply RouteTable::unless_lost(const Route& route, Reply reply) {
  std::lock_guard lock(mutex_);
  const auto found = answers_to_lose_.find(route);
  if (found == answers_to_lose_.end() || found->second.first == 0) return reply;
  --found->second.first;
  return found->second.second;
}

std::optional<Reply> RouteTable::take_scripted(const Route& route) {
  std::lock_guard lock(mutex_);
  const auto found = scripted_.find(route);
  if (found == scripted_.end()) return std::nullopt;
  auto& queue = found->second;
  // The last reply is copied and stays, which makes it repeat and keeps the queue from becoming
  // empty.
  if (queue.size() == 1) return queue.front();
  Reply next = std::move(queue.front());
  queue.pop_front();
  return next;
}

RouteTable::Handler RouteTable::find_handler(const Route& route) const {
  std::lock_guard lock(mutex_);
  // An exact path wins over a prefix of whatever length.
  if (const auto exact = handlers_.find(route); exact != handlers_.end()) return exact->second;
  const auto longest = longest_prefix(prefix_handlers_, route).first;
  return longest ? *longest : Handler();
}

template <class H>
std::pair<const H*, std::size_t> RouteTable::longest_prefix(const std::map<Route, H>& handlers, const Route& route) {
  const H* longest = nullptr;
  std::size_t longest_size = 0;
  for (const auto& [prefix_route, handler] : handlers) {
    const auto& [method, prefix] = prefix_route;
    // ">=" lets an empty prefix match too, as longest_size starts at 0. Two different prefixes of
    // one path cannot have equal length, so there are no ties within a method.
    if (method == route.first && route.second.starts_with(prefix) && prefix.size() >= longest_size) {
      longest = &handler;
      longest_size = prefix.size();
    }
  }
  return {longest, longest_size};
}

}  // namespace tq::testing

/*
 * Carries out the chat calls of ChatsClient: a public method prepares its arguments and hands
 * them, with a copy of transport_, to a coroutine that sends the request and decodes the reply.
 * The coroutines take what they need by value, so a task does not point back into the client
 * object. A path that cannot be built ends the task before anything is sent. Errors about a thread
 * or a message are reworded by refusal or reaction_refusal, while those of the list and the two
 * counts pass through unchanged.
 */
#include "tq/api/messages/chats_client.hpp"

#include <algorithm>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/messages/chat_list_body.hpp"
#include "tq/api/messages/chat_records_json.hpp"
#include "tq/api/messages/refusal.hpp"
#include "tq/api/messages/rich_text.hpp"
#include "tq/api/messages/unread_threads_json.hpp"
#include "tq/api/row_object.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

namespace http = base::http;
using nlohmann::json;

struct ListRows {
  std::vector<RowObject> rows;
  std::optional<std::string> next_cursor;
};

auto json_fields(std::type_identity<ListRows>) {
  using R = ListRows;
  return base::JsonFields<R>().defaulted("rows", &R::rows).optional("nextCursor", &R::next_cursor);
}

// A row is any JSON value the record does not own: a key repeated inside one keeps its last
// value instead of failing the list.
base::JsonLeniency json_leniency(std::type_identity<ListRows>) { return {.last_value_wins_under = {"rows.[]"}}; }

// One value that is not a 64-bit integer fails the whole map, and the error is marked with the id
// it was found under: {"a": 1, "b": "x"} gives an error inside "b" and no counts at all.
std::expected<std::map<std::string, std::int64_t>, base::JsonError> read_count_map(const json& value) {
  if (!value.is_object()) return std::unexpected(base::JsonError{"expected an object", {}});
  std::map<std::string, std::int64_t> counts;
  for (const auto& [id, count] : value.items()) {
    auto number = base::read_json<std::int64_t>(count);
    if (!number) return std::unexpected(std::move(number.error()).inside(id));
    counts.insert_or_assign(id, *number);
  }
  return counts;
}

// A type of its own, so that argument-dependent lookup can find the read_json_value overload
// below; a plain std::map of strings and integers would not lead lookup to this namespace.
struct CountMap {
  std::map<std::string, std::int64_t> counts;
};

std::expected<CountMap, base::JsonError> read_json_value(const json& value, std::type_identity<CountMap>) {
  auto counts = read_count_map(value);
  if (!counts) return std::unexpected(std::move(counts.error()));
  return CountMap{std::move(*counts)};
}

struct UnreadCounts {
  CountMap counts;
};

auto json_fields(std::type_identity<UnreadCounts>) {
  return base::JsonFields<UnreadCounts>().required("counts", &UnreadCounts::counts);
}

// A thread id given twice in "counts" keeps its last count.
base::JsonLeniency json_leniency(std::type_identity<UnreadCounts>) { return {.last_value_wins_at = {"counts"}}; }

ApiPath chat_path(std::string_view fixed) { return ApiPath(fixed, PathEncoding::form); }

// For the id "t1" and the tail "/read" the path is /chats/t1/read; without a tail it names the
// thread itself. An id that is refused comes back as the error of build().
std::expected<std::string, ApiError> thread_path(const std::string& thread_id, std::string_view tail = {}) {
  return chat_path("/chats").id(thread_id, "conversation id").fixed(tail).build();
}

// Returned unbuilt, because remove_reaction still has to add a query before build().
ApiPath reactions_path(const std::string& message_id) {
  return chat_path("/chats/messages").id(message_id, "message id").fixed("/reactions");
}

// Gives the transport a factory rather than a request, so that it can make a fresh one for each
// attempt. The lambda holds its own copies, which outlive the caller's arguments.
Transport::RequestFactory request_of(const Transport& transport, http::Method method, std::string path) {
  return [transport, method, path = std::move(path)] { return transport.request(method, path); };
}

// The body is held const inside the lambda and passed as an lvalue, so it is still whole when the
// factory is called again.
Transport::RequestFactory request_of(const Transport& transport, http::Method method, std::string path, json body) {
  return [transport, method, path = std::move(path), body = std::move(body)] {
    return transport.request(method, path).json(body);
  };
}

Task<std::expected<ChatPage, ApiError>> list_page(Transport transport, ChatListQuery query) {
  const auto request = request_of(transport, http::Method::post, "/chats/list", list_body(query));
  auto reply = co_await transport.send_json<ListRows>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  ChatPage page{.rows = {}, .next_cursor = std::move(reply->next_cursor)};
  for (const auto& row : reply->rows) {
    // A row that chat_row cannot read is skipped rather than failing the page. The page can
    // therefore be shorter than the reply, or even empty, while next_cursor still leads on.
    if (auto read = chat_row(row.value)) page.rows.push_back(std::move(*read));
  }
  co_return page;
}

Task<std::expected<ChatThread, ApiError>> read_thread(Transport transport, std::string id,
                                                      std::optional<std::string> before) {
  auto path = chat_path("/chats").id(id, "conversation id");
  // An empty cursor is treated like none. The query has to be added before build(), which is also
  // where a refused id shows up.
  if (before && !before->empty()) path.query("before", *before);
  auto built = path.build();
  if (!built) co_return std::unexpected(std::move(built.error()));
  const auto request = request_of(transport, http::Method::get, std::move(*built));
  auto thread = co_await transport.send_json<WireThread>(request);
  if (!thread) co_return std::unexpected(refusal(std::move(thread.error())));
  co_return std::move(*thread).into_thread();
}

Task<std::expected<ChatThread, ApiError>> create_thread(Transport transport, json body) {
  const auto request = request_of(transport, http::Method::post, "/chats", std::move(body));
  // Uses send_json_once, unlike send_message: this body carries no client request id, so a
  // repeated request could open a second thread.
  auto thread = co_await transport.send_json_once<WireThread>(request);
  if (!thread) co_return std::unexpected(refusal(std::move(thread.error())));
  co_return std::move(*thread).into_thread();
}

Task<std::expected<ChatMessage, ApiError>> send_message(Transport transport, std::string thread_id, json body) {
  auto path = thread_path(thread_id, "/messages");
  if (!path) co_return std::unexpected(std::move(path.error()));
  const auto request = request_of(transport, http::Method::post, std::move(*path), std::move(body));
  // The body, with its clientRequestId, was fixed before the factory was made, so a repeated
  // attempt carries the same id and gives the service a way to tell it from a new message.
  auto message = co_await transport.send_json<WireMessage>(request);
  if (!message) co_return std::unexpected(refusal(std::move(message.error())));
  co_return std::move(*message).into_message();
}

// A thread update whose reply is not read.
Task<std::expected<void, ApiError>> update_thread(Transport transport, std::string thread_id, std::string_view tail,
                                                  http::Method method, std::optional<json> body) {
  // tail is only a view, and the coroutine frame does not keep its characters alive; callers must
  // pass a literal or an empty view.
  auto path = thread_path(thread_id, tail);
  if (!path) co_return std::unexpected(std::move(path.error()));
  // An absent body means a request with no JSON at all, not one whose body is null.
  const auto request = body ? request_of(transport, method, std::move(*path), std::move(*body))
                            : request_of(transport, method, std::move(*path));
  // Repeating is acceptable for the current callers, since they set a state (done or not, read)
  // instead of adding something.
  auto sent = co_await transport.send_with(request, Transport::Attempts::up_to_five);
  if (!sent) co_return std::unexpected(refusal(std::move(sent.error())));
  co_return std::expected<void, ApiError>{};
}

// Takes the path as an expected so that a refused message id is reported through the task, like
// any other failure, and the callers need no check of their own.
Task<std::expected<std::vector<ChatReaction>, ApiError>> change_reaction(Transport transport,
                                                                         std::expected<std::string, ApiError> path,
                                                                         http::Method method,
                                                                         std::optional<json> body) {
  if (!path) co_return std::unexpected(std::move(path.error()));
  const auto request = body ? request_of(transport, method, std::move(*path), std::move(*body))
                            : request_of(transport, method, std::move(*path));
  auto sent = co_await transport.send_with(request, Transport::Attempts::up_to_five);
  // A failed send is handed on to decode_reply, so that transport and decoding errors meet in the
  // single check below and are both reworded.
  auto reactions = Transport::decode_reply<WireReactions>(std::move(sent));
  if (!reactions) co_return std::unexpected(reaction_refusal(std::move(reactions.error())));
  co_return std::move(reactions->reactions.list);
}

Task<std::expected<std::map<std::string, std::int64_t>, ApiError>> unread_counts(Transport transport,
                                                                                  std::vector<std::string> ids) {
  // With nothing to ask about, the answer is an empty map and no request is sent.
  if (ids.empty()) co_return std::map<std::string, std::int64_t>{};
  // Ids past kMaxUnreadIds are cut from the end and not asked about, so a caller must not take an
  // id missing from the result for a count of zero.
  ids.resize(std::min(ids.size(), ChatsClient::kMaxUnreadIds));
  const auto request = request_of(transport, http::Method::post, "/chats/unread", json{{"threadIds", std::move(ids)}});
  auto reply = co_await transport.send_json<UnreadCounts>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return std::move(reply->counts.counts);
}

Task<std::expected<std::int64_t, ApiError>> waiting_count(Transport transport) {
  const auto request = request_of(transport, http::Method::get, "/chats/unread-count");
  auto reply = co_await transport.send_json<UnreadThreads>(request);
  if (!reply) co_return std::unexpected(std::move(reply.error()));
  co_return reply->unread_threads;
}

}  // namespace

Task<std::expected<ChatPage, ApiError>> ChatsClient::list(ChatListQuery query) const {
  return list_page(transport_, std::move(query));
}

Task<std::expected<ChatThread, ApiError>> ChatsClient::thread(std::string id, std::optional<std::string> before) const {
  return read_thread(transport_, std::move(id), std::move(before));
}

Task<std::expected<ChatThread, ApiError>> ChatsClient::create(std::string account_id, std::string subject,
                                                              std::string text) const {
  // Only the subject is trimmed here. The text goes through text_to_doc, which turns its lines
  // into paragraphs and drops line breaks at both ends.
  json body = {
      {"accountId", std::move(account_id)},
      {"bodyRich", text_to_doc(text)},
      {"subject", std::string(base::trim_white_space(subject))},
  };
  return create_thread(transport_, std::move(body));
}

Task<std::expected<ChatMessage, ApiError>> ChatsClient::send(std::string thread_id, std::string text, bool is_internal,
                                                             std::string client_request_id) const {
  // client_request_id comes from the caller, so a caller that sends the same message again must
  // pass the same id for the two to be matched.
  json body = {
      {"bodyRich", text_to_doc(text)},
      {"clientRequestId", std::move(client_request_id)},
      {"isInternal", is_internal},
  };
  return send_message(transport_, std::move(thread_id), std::move(body));
}

Task<std::expected<void, ApiError>> ChatsClient::set_done(std::string thread_id, bool done) const {
  // The empty tail addresses the thread itself, and the same call with false reopens it.
  return update_thread(transport_, std::move(thread_id), {}, http::Method::patch, json{{"done", done}});
}

Task<std::expected<void, ApiError>> ChatsClient::mark_read(std::string thread_id) const {
  return update_thread(transport_, std::move(thread_id), "/read", http::Method::put, std::nullopt);
}

Task<std::expected<std::vector<ChatReaction>, ApiError>> ChatsClient::add_reaction(std::string message_id,
                                                                                   std::string emoji) const {
  // The result is the list in the service's reply, not one worked out from the emoji given here.
  return change_reaction(transport_, reactions_path(message_id).build(), http::Method::put, json{{"emoji", std::move(emoji)}});
}

Task<std::expected<std::vector<ChatReaction>, ApiError>> ChatsClient::remove_reaction(std::string message_id,
                                                                                      std::string emoji) const {
  // This request has no body, so the emoji travels in the query, where add_reaction puts it in the
  // JSON.
  auto path = reactions_path(message_id).query("emoji", emoji).build();
  return change_reaction(transport_, std::move(path), http::Method::del, std::nullopt);
}

Task<std::expected<std::map<std::string, std::int64_t>, ApiError>> ChatsClient::unread(
    std::vector<std::string> thread_ids) const {
  return unread_counts(transport_, std::move(thread_ids));
}

Task<std::expected<std::int64_t, ApiError>> ChatsClient::unread_count() const { return waiting_count(transport_); }

}  // namespace tq::api

/*
 * Carries out the SMS calls of SmsClient. Its methods build a path and pass it to exchange, which
 * sends the request, decodes the reply as the type asked for and rewords errors with refusal;
 * count_of then unwraps the unread count. Reads may be attempted up to five times, but a send goes
 * out once.
 */
#include "tq/api/messages/sms_client.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "tq/api/api_path.hpp"
#include "tq/api/messages/refusal.hpp"
#include "tq/api/messages/sms_records_json.hpp"
#include "tq/api/messages/unread_threads_json.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

namespace http = base::http;

constexpr std::uint32_t kMaxThreads = 100;

// The return after the switch serves a value outside the enumerators, which is then treated as
// all.
std::string_view word_of(SmsFilter filter) {
  switch (filter) {
    case SmsFilter::all: return "all";
    case SmsFilter::unread: return "unread";
    case SmsFilter::unlinked: return "unlinked";
  }
  return "all";
}

ApiPath sms_thread_path(const std::string& id) {
  return ApiPath("/sms/threads", PathEncoding::form).id(id, "conversation id");
}

// One read or send whose every error passes through the chat refusal.
template <class Reply>
Task<std::expected<Reply, ApiError>> exchange(Transport transport, std::expected<std::string, ApiError> path,
                                              http::Method method, std::optional<nlohmann::json> body,
                                              Transport::Attempts attempts) {
  // A path error is returned as it is, before any request, and does not go through refusal.
  if (!path) co_return std::unexpected(std::move(path.error()));
  // The factory can be called once per attempt, so it keeps its own path and body and builds a new
  // request each time. Without a body, no JSON is set.
  const Transport::RequestFactory request = [transport, method, path = std::move(*path), body = std::move(body)] {
    auto built = transport.request(method, path);
    if (body) built.json(*body);
    return built;
  };
  auto sent = co_await transport.send_with(request, attempts);
  // decode_reply receives the failed send as well, so one check covers both transport and decoding
  // errors.
  auto reply = Transport::decode_reply<Reply>(std::move(sent));
  if (!reply) co_return std::unexpected(refusal(std::move(reply.error())));
  co_return std::move(*reply);
}

// Takes the task by value, which keeps it alive in this coroutine's frame until it has been
// awaited.
Task<std::expected<std::int64_t, ApiError>> count_of(Task<std::expected<UnreadThreads, ApiError>> reply) {
  auto count = co_await std::move(reply);
  if (!count) co_return std::unexpected(std::move(count.error()));
  co_return count->unread_threads;
}

}  // namespace

// A limit of 0 is sent as 1 and 250 as 100; an empty cursor is left out like a missing one.
std::string SmsClient::threads_path(SmsFilter filter, const std::optional<std::string>& cursor, std::uint32_t limit) {
  ApiPath path("/sms/threads", PathEncoding::form);
  path.query("filter", word_of(filter)).query("limit", std::to_string(std::clamp(limit, 1u, kMaxThreads)));
  if (cursor && !cursor->empty()) path.query("cursor", *cursor);
  // Only identifiers are ever refused, and a list path carries none.
  return *path.build();
}

Task<std::expected<SmsThreadPage, ApiError>> SmsClient::threads(SmsFilter filter, std::optional<std::string> cursor,
                                                                std::uint32_t limit) const {
  return exchange<SmsThreadPage>(transport_, threads_path(filter, cursor, limit), http::Method::get, std::nullopt,
                                 Transport::Attempts::up_to_five);
}

Task<std::expected<SmsThreadDetail, ApiError>> SmsClient::thread(std::string id) const {
  return exchange<SmsThreadDetail>(transport_, sms_thread_path(id).build(), http::Method::get, std::nullopt,
                                   Transport::Attempts::up_to_five);
}

Task<std::expected<SmsMessage, ApiError>> SmsClient::send(std::string thread_id, std::string body) const {
  // Only the ends are trimmed. Text that is all white space is still sent, as an empty body.
  nlohmann::json message = {{"body", std::string(base::trim_white_space(body))}};
  // One attempt only: the message carries no request id, so if a reply were lost, a repeat could
  // send the text twice.
  return exchange<SmsMessage>(transport_, sms_thread_path(thread_id).fixed("/messages").build(), http::Method::post,
                              std::move(message), Transport::Attempts::once);
}

Task<std::expected<std::int64_t, ApiError>> SmsClient::unread_count() const {
  // The path is fixed and holds no id, so it is passed directly as a string instead of being built
  // with ApiPath.
  return count_of(exchange<UnreadThreads>(transport_, std::string("/sms/unread-count"), http::Method::get,
                                          std::nullopt, Transport::Attempts::up_to_five));
}

}  // namespace tq::api

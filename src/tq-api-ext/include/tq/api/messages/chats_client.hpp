#pragma once

// The client of the service's "/chats" endpoints. It holds nothing but the core's Transport;
// callers build one for each call. Every request uses the standard client. Identifiers go into
// paths form-urlencoded as one segment; an empty id, "." or ".." is refused (ApiError::Refused)
// before anything is sent. Refusals of the thread and reaction requests come back worded as a
// sentence (refusal.hpp); the list and the unread counts keep the service's error as it is.
//
// Every operation answers a task that holds copies of what it needs.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/messages/chat_list.hpp"
#include "tq/api/messages/chat_records.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

class ChatsClient {
 public:
  // The most thread ids one unread lookup sends; the rest are left out.
  static constexpr std::size_t kMaxUnreadIds = 200;

  explicit ChatsClient(Transport transport) : transport_(std::move(transport)) {}

  // POST "/chats/list", up to five attempts.
  Task<std::expected<ChatPage, ApiError>> list(ChatListQuery query) const;

  // GET "/chats/{id}", with "?before=" and the cursor for an older page, up to five attempts.
  Task<std::expected<ChatThread, ApiError>> thread(std::string id, std::optional<std::string> before) const;
  // POST "/chats", sent once: it carries no idempotency key.
  Task<std::expected<ChatThread, ApiError>> create(std::string account_id, std::string subject,
                                                   std::string text) const;
  // POST "/chats/{thread_id}/messages", up to five attempts: every attempt carries the same
  // "clientRequestId", so the service keeps one message.
  Task<std::expected<ChatMessage, ApiError>> send(std::string thread_id, std::string text, bool is_internal,
                                                  std::string client_request_id) const;
  // PATCH "/chats/{thread_id}" {"done"}, up to five attempts; the reply is not read.
  Task<std::expected<void, ApiError>> set_done(std::string thread_id, bool done) const;
  // PUT "/chats/{thread_id}/read" without a body, up to five attempts; the reply is not read.
  Task<std::expected<void, ApiError>> mark_read(std::string thread_id) const;

  // PUT "/chats/messages/{message_id}/reactions" {"emoji"}, up to five attempts: the
  // message's reactions after the change.
  Task<std::expected<std::vector<ChatReaction>, ApiError>> add_reaction(std::string message_id,
                                                                        std::string emoji) const;
  // DELETE "/chats/messages/{message_id}/reactions?emoji=E", up to five attempts.
  Task<std::expected<std::vector<ChatReaction>, ApiError>> remove_reaction(std::string message_id,
                                                                           std::string emoji) const;

  // POST "/chats/unread" with the first kMaxUnreadIds ids, up to five attempts: the staff
  // member's unread count per thread, as the service lists them. No ids: an empty map at once.
  Task<std::expected<std::map<std::string, std::int64_t>, ApiError>> unread(std::vector<std::string> thread_ids) const;
  // GET "/chats/unread-count", up to five attempts: the conversations waiting on the firm.
  Task<std::expected<std::int64_t, ApiError>> unread_count() const;

 private:
  Transport transport_;
};

}  // namespace tq::api

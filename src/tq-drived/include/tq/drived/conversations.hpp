#pragma once

// The staff member's conversations: chat threads and their messages, reactions and unread
// counts, SMS texts, the unread-notification summary and the firm's staff list. Each operation
// is one service call through the guard; nothing is kept between calls.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/messages/chat_list.hpp"
#include "tq/api/messages/chat_records.hpp"
#include "tq/api/messages/sms_records.hpp"
#include "tq/api/messages/staff_client.hpp"
#include "tq/api/notifications/notifications_client.hpp"
#include "tq/base/asio.hpp"
#include "tq/drived/api_task.hpp"

namespace tq::drived {

class GuardGateway;

class Conversations {
 public:
  explicit Conversations(GuardGateway& gateway) : gateway_(gateway) {}

  ApiTask<api::ChatPage> chat_list(api::ChatListQuery query);
  ApiTask<api::ChatThread> chat_thread(std::string id, std::optional<std::string> before);
  ApiTask<api::ChatThread> chat_create(std::string account_id, std::string subject, std::string text);
  ApiTask<api::ChatMessage> chat_send(std::string thread_id, std::string text, bool is_internal,
                                      std::string client_request_id);
  ApiTask<void> chat_set_done(std::string thread_id, bool done);
  ApiTask<void> chat_mark_read(std::string thread_id);
  ApiTask<std::vector<api::ChatReaction>> chat_reaction_add(std::string message_id, std::string emoji);
  ApiTask<std::vector<api::ChatReaction>> chat_reaction_remove(std::string message_id, std::string emoji);
  // No ids: an empty map without any request, also while signed out.
  ApiTask<std::map<std::string, std::int64_t>> chat_unread(std::vector<std::string> thread_ids);
  ApiTask<std::int64_t> chat_unread_count();

  ApiTask<api::SmsThreadPage> sms_threads(api::SmsFilter filter, std::optional<std::string> cursor,
                                          std::uint32_t limit);
  ApiTask<api::SmsThreadDetail> sms_thread(std::string id);
  ApiTask<api::SmsMessage> sms_send(std::string thread_id, std::string body);
  ApiTask<std::int64_t> sms_unread_count();

  ApiTask<api::UnreadSummary> unread_notifications();

  ApiTask<std::vector<api::StaffMember>> staff_directory();

 private:
  GuardGateway& gateway_;
};

}  // namespace tq::drived

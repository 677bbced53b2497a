// The SMS operations: the conversation list, one conversation, a new text and the unread count.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/conversations.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

// Flattens a thread for the host: the nested contact and account, each of which may be missing,
// become plain id and name fields beside the thread's own.
SmsThreadResult sms_thread_result(api::SmsThread thread) {
  SmsThreadResult result{
      .id = std::move(thread.id),
      .phone_e164 = std::move(thread.phone_e164),
      .last_message_at = std::move(thread.last_message_at),
      .last_message_preview = std::move(thread.last_message_preview),
      .last_direction = std::move(thread.last_direction),
      .unread_count = thread.unread_count,
      .opted_out = thread.opted_out,
  };
  // A thread without a contact leaves contact_id and contact_name as SmsThreadResult initialises
  // them. The account below is handled apart, so either can be present without the other.
  if (thread.contact) {
    result.contact_id = std::move(thread.contact->id);
    result.contact_name = std::move(thread.contact->name);
  }
  if (thread.account) {
    result.account_id = std::move(thread.account->id);
    result.account_name = std::move(thread.account->name);
  }
  return result;
}

SmsMessageResult sms_message_result(api::SmsMessage message) {
  // Stays empty when the message has no sent_by, so the host can tell a missing sender from a
  // sender with an empty name.
  std::optional<std::string> sent_by_name;
  if (message.sent_by) sent_by_name = std::move(message.sent_by->name);
  // The template itself is not passed on: automated is true exactly when the message carries a
  // notification_template, whatever it contains.
  return SmsMessageResult{
      .id = std::move(message.id),
      .direction = std::move(message.direction),
      .body = std::move(message.body),
      .status = std::move(message.status),
      .error_code = std::move(message.error_code),
      .error_message = std::move(message.error_message),
      .sent_by_name = std::move(sent_by_name),
      .automated = message.notification_template.has_value(),
      .created_at = std::move(message.created_at),
  };
}

SmsThreadPageResult sms_thread_page_result(api::SmsThreadPage page) {
  // The cursor goes back untouched, for the host to hand to its next sms_threads call.
  return SmsThreadPageResult{detail::each_converted<SmsThreadResult>(std::move(page.threads), &sms_thread_result),
                             std::move(page.next_cursor)};
}

SmsThreadDetailResult sms_thread_detail_result(api::SmsThreadDetail conversation) {
  return SmsThreadDetailResult{
      sms_thread_result(std::move(conversation.thread)),
      detail::each_converted<SmsMessageResult>(std::move(conversation.messages), &sms_message_result)};
}

// Maps each enumerator by hand, so the two enums may differ in order or in numeric value.
api::SmsFilter sms_filter(SmsFilterInput filter) {
  switch (filter) {
    case SmsFilterInput::All: return api::SmsFilter::all;
    case SmsFilterInput::Unread: return api::SmsFilter::unread;
    case SmsFilterInput::Unlinked: return api::SmsFilter::unlinked;
  }
  // Reached only by a value outside the three enumerators, such as an integer cast to the enum. It
  // then counts as all, and the function returns a value on each path.
  return api::SmsFilter::all;
}

}  // namespace

std::future<Result<SmsThreadPageResult>> TqCore::sms_threads(SmsFilterInput filter, std::optional<std::string> cursor,
                                                             std::uint32_t limit) {
  auto page = core_->conversations().sms_threads(sms_filter(filter), std::move(cursor), limit);
  return detail::exported_call(shared_from_this(), detail::converted(std::move(page), &sms_thread_page_result));
}

std::future<Result<SmsThreadDetailResult>> TqCore::sms_thread(std::string id) {
  auto thread = core_->conversations().sms_thread(std::move(id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(thread), &sms_thread_detail_result));
}

std::future<Result<SmsMessageResult>> TqCore::sms_send(std::string thread_id, std::string body) {
  auto sent = core_->conversations().sms_send(std::move(thread_id), std::move(body));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(sent), &sms_message_result));
}

std::future<Result<std::int64_t>> TqCore::sms_unread_count() {
  // The count is a number already, so converted gets no function.
  return detail::exported_call(shared_from_this(), detail::converted(core_->conversations().sms_unread_count()));
}

}  // namespace tq

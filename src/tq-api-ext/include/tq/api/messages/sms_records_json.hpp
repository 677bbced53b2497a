/*
 * Ties each SMS record to its JSON keys through json_fields overloads, chosen by a
 * std::type_identity tag so that no record has to exist first. Records nest: a page or detail
 * reply reaches the thread, message and Named tables through its members.
 */
#pragma once

// The JSON keys of the SMS replies. Keys not declared are skipped; a declared key given twice,
// of another type, or null where it is not optional fails the whole reply.

#include <type_traits>

#include "tq/api/messages/sms_records.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

// A contact may be null, but one that is present needs both keys.
inline auto json_fields(std::type_identity<Named>) {
  return base::JsonFields<Named>().required("id", &Named::id).required("name", &Named::name);
}

inline auto json_fields(std::type_identity<SmsThread>) {
  using R = SmsThread;
  // Without "unreadCount" the count stays 0; with "unreadCount": null the reply fails.
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("phoneE164", &R::phone_e164)
      .optional("contact", &R::contact)
      .optional("account", &R::account)
      .required("lastMessageAt", &R::last_message_at)
      .defaulted("lastMessagePreview", &R::last_message_preview)
      .defaulted("lastDirection", &R::last_direction)
      .defaulted("unreadCount", &R::unread_count)
      .defaulted("optedOut", &R::opted_out);
}

inline auto json_fields(std::type_identity<SmsMessage>) {
  using R = SmsMessage;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("direction", &R::direction)
      .required("body", &R::body)
      .required("status", &R::status)
      .optional("errorCode", &R::error_code)
      .optional("errorMessage", &R::error_message)
      .optional("sentBy", &R::sent_by)
      .optional("notificationTemplate", &R::notification_template)
      .required("createdAt", &R::created_at);
}

inline auto json_fields(std::type_identity<SmsThreadPage>) {
  using R = SmsThreadPage;
  // A null "nextCursor" leaves no cursor, and threads_path then builds an address without one.
  return base::JsonFields<R>().required("threads", &R::threads).optional("nextCursor", &R::next_cursor);
}

inline auto json_fields(std::type_identity<SmsThreadDetail>) {
  using R = SmsThreadDetail;
  // A conversation without texts still needs "messages": [].
  return base::JsonFields<R>().required("thread", &R::thread).required("messages", &R::messages);
}

}  // namespace tq::api

#pragma once

// The service's SMS conversations with clients' phone numbers and their texts, as read from its
// replies (sms_records_json.hpp declares the keys). Texts are taken as sent, never checked or
// parsed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::api {

// The list's filters; "unlinked" conversations belong to no client account.
enum class SmsFilter { all, unread, unlinked };

// A person or client account named in a conversation.
struct Named {
  std::string id{};
  std::string name{};

  friend bool operator==(const Named&, const Named&) = default;
};

struct SmsThread {
  std::string id{};
  std::string phone_e164;
  std::optional<Named> contact{};
  std::optional<Named> account{};  // none: the number matched no single client
  std::string last_message_at{};
  std::string last_message_preview{};
  std::string last_direction{};
  std::int64_t unread_count = 0;
  bool opted_out = false;

  friend bool operator==(const SmsThread&, const SmsThread&) = default;
};

struct SmsMessage {
  std::string id{};
  std::string direction{};
  std::string body{};
  std::string status{};
  std::optional<std::string> error_code{};
  std::optional<std::string> error_message{};
  std::optional<Named> sent_by{};  // the staff member who sent it
  std::optional<std::string> notification_template{};  // set on a text the service sent by itself
  std::string created_at{};

  friend bool operator==(const SmsMessage&, const SmsMessage&) = default;
};

struct SmsThreadPage {
  std::vector<SmsThread> threads{};
  std::optional<std::string> next_cursor{};
};

struct SmsThreadDetail {
  SmsThread thread{};
  std::vector<SmsMessage> messages{};
};

}  // namespace tq::api

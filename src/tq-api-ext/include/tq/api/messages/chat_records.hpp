#pragma once

// The core's chat threads and messages, made from the chat service's replies
// (chat_records_json.hpp reads those). Times are the service's own texts, carried and never
// parsed.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::api {

// One attached document; the core uses it as read.
struct ChatAttachment {
  std::string id{};
  std::string name{};
  std::optional<std::string> mime_type{};

  friend bool operator==(const ChatAttachment&, const ChatAttachment&) = default;
};

// Who reacted: "kind" is "staff" or "contact".
struct ChatReactor {
  std::string kind{};
  std::string id{};
  std::string name{};

  friend bool operator==(const ChatReactor&, const ChatReactor&) = default;
};

// One emoji on one message, as sent (the emoji is not trimmed).
struct ChatReaction {
  std::string emoji{};
  std::int64_t count = 0;
  bool mine = false;  // the signed-in staffer reacted with it
  bool by_firm = false;
  std::vector<ChatReactor> reactors{};

  friend bool operator==(const ChatReaction&, const ChatReaction&) = default;
};

struct ChatMessage {
  std::string id{};
  std::string author_kind{};  // as the service names it
  std::string author_id{};
  std::optional<std::string> author_name{};
  std::string text{};  // the plain text of the rich-text body
  bool is_internal = false;
  std::optional<std::string> scheduled_at{};  // set only while the message waits to be sent
  std::vector<ChatAttachment> attachments{};
  bool read_by_client = false;
  std::vector<ChatReaction> reactions{};  // none while the message is scheduled
  std::string created_at{};
  bool edited = false;

  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};

struct ChatThread {
  std::string id{};
  std::string account_id{};
  std::string subject{};
  bool archived = false;
  bool done = false;
  bool urgent = false;
  std::int64_t unread_count = 0;
  std::vector<ChatMessage> messages{};  // deleted messages left out
  std::optional<std::string> older_cursor{};

  friend bool operator==(const ChatThread&, const ChatThread&) = default;
};

}  // namespace tq::api

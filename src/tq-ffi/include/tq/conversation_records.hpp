#pragma once

// Records of the staff member's conversations that cross the exported interface: chat threads
// and messages, the chat inbox, SMS texts and the unread-notification summary. Plain values,
// copied across; times are the service's own texts, passed on unchanged.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq {

struct ChatAttachmentResult {
  std::string id{};  // the stored document's id
  std::string name{};
  std::optional<std::string> mime_type{};

  friend bool operator==(const ChatAttachmentResult&, const ChatAttachmentResult&) = default;
};

struct ChatReactorResult {
  std::string kind{};  // "staff" or "contact"
  std::string id{};
  std::string name{};

  friend bool operator==(const ChatReactorResult&, const ChatReactorResult&) = default;
};

struct ChatReactionResult {
  std::string emoji{};
  std::int64_t count = 0;
  bool mine = false;
  bool by_firm = false;
  std::vector<ChatReactorResult> reactors{};

  friend bool operator==(const ChatReactionResult&, const ChatReactionResult&) = default;
};

struct ChatMessageResult {
  std::string id{};
  std::string author_kind{};
  std::string author_id{};  // a staff author is named by id only: see staff_directory
  std::optional<std::string> author_name{};
  std::string text{};
  bool is_internal = false;  // a note visible to staff only
  std::optional<std::string> scheduled_at{};  // set while the message waits for its time
  std::vector<ChatAttachmentResult> attachments{};
  bool read_by_client = false;
  std::vector<ChatReactionResult> reactions{};  // in the order each emoji was first used
  std::string created_at{};
  bool edited = false;

  friend bool operator==(const ChatMessageResult&, const ChatMessageResult&) = default;
};

struct ChatThreadResult {
  std::string id{};
  std::string account_id{};
  std::string subject{};
  bool archived = false;
  bool done = false;
  bool urgent = false;
  std::int64_t unread_count = 0;
  std::vector<ChatMessageResult> messages{};
  std::optional<std::string> older_cursor{};  // asks chat_thread for the next older page

  friend bool operator==(const ChatThreadResult&, const ChatThreadResult&) = default;
};

// The chat inbox's views, in this order.
enum class ChatViewInput { All, Mine, Urgent, Done };

// One thread of the chat inbox.
struct ChatRowResult {
  std::string id{};  // never empty
  std::string account_id{};
  std::string account_name{};
  std::string subject{};
  std::optional<std::string> snippet{};
  std::optional<std::string> last_author_kind{};
  std::optional<std::string> last_message_at{};
  bool urgent = false;
  bool done = false;
  std::int64_t open_tasks = 0;

  friend bool operator==(const ChatRowResult&, const ChatRowResult&) = default;
};

struct ChatPageResult {
  std::vector<ChatRowResult> rows{};
  std::optional<std::string> next_cursor{};

  friend bool operator==(const ChatPageResult&, const ChatPageResult&) = default;
};

// The SMS list's filters, in this order; Unlinked: conversations of no client account.
enum class SmsFilterInput { All, Unread, Unlinked };

struct SmsThreadResult {
  std::string id{};
  std::string phone_e164;
  std::optional<std::string> contact_id{};
  std::optional<std::string> contact_name{};
  std::optional<std::string> account_id{};  // none when the number matched no single client
  std::optional<std::string> account_name{};
  std::string last_message_at{};
  std::string last_message_preview{};
  std::string last_direction{};
  std::int64_t unread_count = 0;
  bool opted_out = false;

  friend bool operator==(const SmsThreadResult&, const SmsThreadResult&) = default;
};

struct SmsMessageResult {
  std::string id{};
  std::string direction{};
  std::string body{};
  std::string status{};
  std::optional<std::string> error_code{};
  std::optional<std::string> error_message{};
  std::optional<std::string> sent_by_name{};
  bool automated = false;  // sent by the service itself, not typed by a staff member
  std::string created_at{};

  friend bool operator==(const SmsMessageResult&, const SmsMessageResult&) = default;
};

struct SmsThreadPageResult {
  std::vector<SmsThreadResult> threads{};
  std::optional<std::string> next_cursor{};

  friend bool operator==(const SmsThreadPageResult&, const SmsThreadPageResult&) = default;
};

struct SmsThreadDetailResult {
  SmsThreadResult thread{};
  std::vector<SmsMessageResult> messages{};

  friend bool operator==(const SmsThreadDetailResult&, const SmsThreadDetailResult&) = default;
};

// The newest unread notification, reduced to what a banner and its Reply action need.
struct NotificationResult {
  std::string id{};
  std::string event_type{};
  std::optional<std::string> account_id{};
  std::string created_at{};
  std::optional<std::string> thread_id{};  // the conversation the banner opens and replies to
  std::optional<std::string> message_id{};
  std::optional<std::string> contact_name{};  // an inbound text's sender
  bool is_internal = false;                 // a reply stays an internal note

  friend bool operator==(const NotificationResult&, const NotificationResult&) = default;
};

struct UnreadNotificationsResult {
  std::int32_t unread_count = 0;  // held inside the 32-bit range
  std::optional<NotificationResult> newest{};  // none: show nothing

  friend bool operator==(const UnreadNotificationsResult&, const UnreadNotificationsResult&) = default;
};

}  // namespace tq

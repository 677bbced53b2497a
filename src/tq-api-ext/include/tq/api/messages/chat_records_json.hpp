#pragma once

// The chat service's replies as read, and their JSON keys, for the translation units that read
// them. Keys are exact; keys not declared are skipped; a declared key of another JSON type
// (null included, where the key is not optional) fails the whole reply, nested lists included.
// The reactions of a message are the one exception: they are read leniently.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tq/api/messages/chat_records.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

// A message's reactions, read leniently: a value that is not a list gives none, and an element
// that does not read, has a blank emoji or a count below one is left out; the rest keep their
// order. Never fails the record that holds it.
struct LenientReactions {
  std::vector<ChatReaction> list{};
};

// The lenient reading of one JSON value.
std::vector<ChatReaction> reactions_from(const nlohmann::json& value);

std::expected<LenientReactions, base::JsonError> read_json_value(const nlohmann::json& value,
                                                                 std::type_identity<LenientReactions>);

struct WireMessage {
  std::string id{};
  std::string author_kind{};
  std::string author_id{};
  std::optional<std::string> author_name{};
  nlohmann::json body_rich{};  // null when absent
  bool is_internal = false;
  std::string status{};
  std::optional<std::string> scheduled_at{};
  std::vector<ChatAttachment> attachments{};
  bool read_by_client = false;
  LenientReactions reactions{};
  std::string created_at{};
  std::optional<std::string> edited_at{};
  std::optional<std::string> deleted_at{};

  ChatMessage into_message() &&;
};

struct WireThread {
  std::string id{};
  std::string account_id{};
  std::string subject{};
  std::string status{};
  std::optional<std::string> done_at{};
  std::optional<std::string> urgent_at{};
  std::int64_t unread_count = 0;
  std::vector<WireMessage> messages{};
  std::optional<std::string> older_cursor{};

  // Messages that carry a deletion time are left out; a single message reply never is.
  ChatThread into_thread() &&;
};

// The reply of both reaction requests; no "reactions" gives none.
struct WireReactions {
  LenientReactions reactions{};
};

inline auto json_fields(std::type_identity<ChatAttachment>) {
  using R = ChatAttachment;
  return base::JsonFields<R>().required("id", &R::id).required("name", &R::name).optional("mimeType", &R::mime_type);
}

inline auto json_fields(std::type_identity<ChatReactor>) {
  using R = ChatReactor;
  return base::JsonFields<R>().required("kind", &R::kind).required("id", &R::id).defaulted("name", &R::name);
}

inline auto json_fields(std::type_identity<ChatReaction>) {
  using R = ChatReaction;
  return base::JsonFields<R>()
      .required("emoji", &R::emoji)
      .defaulted("count", &R::count)
      .defaulted("mine", &R::mine)
      .defaulted("byFirm", &R::by_firm)
      .defaulted("reactors", &R::reactors);
}

inline auto json_fields(std::type_identity<WireMessage>) {
  using R = WireMessage;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("authorKind", &R::author_kind)
      .required("authorId", &R::author_id)
      .optional("authorName", &R::author_name)
      .defaulted("bodyRich", &R::body_rich)
      .defaulted("isInternal", &R::is_internal)
      .defaulted("status", &R::status)
      .optional("scheduledAt", &R::scheduled_at)
      .defaulted("attachments", &R::attachments)
      .defaulted("readByClient", &R::read_by_client)
      .defaulted("reactions", &R::reactions)
      .required("createdAt", &R::created_at)
      .optional("editedAt", &R::edited_at)
      .optional("deletedAt", &R::deleted_at);
}

inline auto json_fields(std::type_identity<WireThread>) {
  using R = WireThread;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("accountId", &R::account_id)
      .required("subject", &R::subject)
      .defaulted("status", &R::status)
      .optional("doneAt", &R::done_at)
      .optional("urgentAt", &R::urgent_at)
      .defaulted("unreadCount", &R::unread_count)
      .defaulted("messages", &R::messages)
      .optional("olderCursor", &R::older_cursor);
}

inline auto json_fields(std::type_identity<WireReactions>) {
  using R = WireReactions;
  return base::JsonFields<R>().defaulted("reactions", &R::reactions);
}

// A message's rich body and its reactions are any JSON value the record does not own: a key
// repeated inside them keeps its last value instead of failing the reply (a reaction that then
// does not read is left out, as above).
inline base::JsonLeniency json_leniency(std::type_identity<WireMessage>) {
  return {.last_value_wins_under = {"bodyRich", "reactions"}};
}
inline base::JsonLeniency json_leniency(std::type_identity<WireThread>) {
  return {.last_value_wins_under = {"messages.[].bodyRich", "messages.[].reactions"}};
}
inline base::JsonLeniency json_leniency(std::type_identity<WireReactions>) {
  return {.last_value_wins_under = {"reactions"}};
}

}  // namespace tq::api

/*
 * Turns the wire records of a chat into the ChatMessage and ChatThread values used elsewhere.
 * into_thread converts its messages through into_message, which flattens the rich body with
 * doc_to_text; reactions are read separately and leniently. Both conversions move out of the
 * record, so it must not be used afterwards.
 */
#include "tq/api/messages/chat_records_json.hpp"
#include "tq/api/messages/rich_text.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

// A malformed element, a count of zero or less, or a blank emoji drops that reaction alone; a
// value that is no array gives an empty list.
std::vector<ChatReaction> reactions_from(const nlohmann::json& value) {
  std::vector<ChatReaction> reactions;
  if (!value.is_array()) return reactions;
  for (const auto& element : value) {
    auto reaction = base::read_json<ChatReaction>(element);
    if (!reaction || reaction->count <= 0 || base::is_blank(reaction->emoji)) continue;
    reactions.push_back(std::move(*reaction));
  }
  return reactions;
}

// Never returns an error, so bad reactions cannot fail the message around them.
std::expected<LenientReactions, base::JsonError> read_json_value(const nlohmann::json& value,
                                                                 std::type_identity<LenientReactions>) {
  return LenientReactions{reactions_from(value)};
}

ChatMessage WireMessage::into_message() && {
  // Decides two fields below: only a scheduled message keeps scheduled_at, and it gets no
  // reactions.
  const bool scheduled = status == "scheduled";
  return ChatMessage{
      .id = std::move(id),
      .author_kind = std::move(author_kind),
      .author_id = std::move(author_id),
      .author_name = std::move(author_name),
      .text = doc_to_text(body_rich),
      .is_internal = is_internal,
      .scheduled_at = scheduled ? std::move(scheduled_at) : std::nullopt,
      .attachments = std::move(attachments),
      .read_by_client = read_by_client,
      .reactions = scheduled ? std::vector<ChatReaction>{} : std::move(reactions.list),
      .created_at = std::move(created_at),
      .edited = edited_at.has_value(),
  };
}

ChatThread WireThread::into_thread() && {
  std::vector<ChatMessage> kept;
  kept.reserve(messages.size());
  for (auto& message : messages) {
    // Deleted messages are dropped here, so the thread may hold fewer than the reply did.
    if (!message.deleted_at) kept.push_back(std::move(message).into_message());
  }
  return ChatThread{
      .id = std::move(id),
      .account_id = std::move(account_id),
      .subject = std::move(subject),
      .archived = status == "archived",
      .done = done_at.has_value(),
      .urgent = urgent_at.has_value(),
      .unread_count = unread_count,
      .messages = std::move(kept),
      .older_cursor = std::move(older_cursor),
  };
}

}  // namespace tq::api

// The chat operations: the inbox, threads and messages, reactions and unread counts.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/conversations.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

// Turns chat calls into calls on the core's conversations and rebuilds the replies as the host's
// result types. The converters nest: a thread rebuilds its messages, a message its attachments and
// reactions, and a reaction its reactors. Several are shared between operations, so one edit to a
// converter can change what more than one method returns. Replies that are void, a number or a map
// of counts need no rebuilding and go through detail::converted without a function. Only the
// list's view is translated on the way in, by chat_view.
ChatReactorResult chat_reactor_result(api::ChatReactor reactor) {
  return ChatReactorResult{std::move(reactor.kind), std::move(reactor.id), std::move(reactor.name)};
}

ChatReactionResult chat_reaction_result(api::ChatReaction reaction) {
  // The count is taken from the core and not worked out from the reactors: a count of 3 beside two
  // listed reactors stays 3.
  return ChatReactionResult{
      .emoji = std::move(reaction.emoji),
      .count = reaction.count,
      .mine = reaction.mine,
      .by_firm = reaction.by_firm,
      .reactors = detail::each_converted<ChatReactorResult>(std::move(reaction.reactors), &chat_reactor_result),
  };
}

// Used for the reactions inside a message and for the replies to adding and removing one, so the
// host sees the same shape in all of these.
std::vector<ChatReactionResult> chat_reaction_results(std::vector<api::ChatReaction> reactions) {
  return detail::each_converted<ChatReactionResult>(std::move(reactions), &chat_reaction_result);
}

ChatAttachmentResult chat_attachment_result(api::ChatAttachment attachment) {
  // The values are matched by position, so their order must follow ChatAttachmentResult;
  // exchanging two strings would go unnoticed by the compiler.
  return ChatAttachmentResult{std::move(attachment.id), std::move(attachment.name), std::move(attachment.mime_type)};
}

// Serves both the messages of a thread and the single message that chat_send returns.
ChatMessageResult chat_message_result(api::ChatMessage message) {
  return ChatMessageResult{
      .id = std::move(message.id),
      .author_kind = std::move(message.author_kind),
      .author_id = std::move(message.author_id),
      .author_name = std::move(message.author_name),
      .text = std::move(message.text),
      .is_internal = message.is_internal,
      .scheduled_at = std::move(message.scheduled_at),
      .attachments = detail::each_converted<ChatAttachmentResult>(std::move(message.attachments), &chat_attachment_result),
      .read_by_client = message.read_by_client,
      .reactions = chat_reaction_results(std::move(message.reactions)),
      .created_at = std::move(message.created_at),
      .edited = message.edited,
  };
}

// Serves both an opened thread and a newly created one, so chat_create also returns messages and
// an older_cursor.
ChatThreadResult chat_thread_result(api::ChatThread thread) {
  return ChatThreadResult{
      .id = std::move(thread.id),
      .account_id = std::move(thread.account_id),
      .subject = std::move(thread.subject),
      .archived = thread.archived,
      .done = thread.done,
      .urgent = thread.urgent,
      .unread_count = thread.unread_count,
      .messages = detail::each_converted<ChatMessageResult>(std::move(thread.messages), &chat_message_result),
      .older_cursor = std::move(thread.older_cursor),
  };
}

ChatRowResult chat_row_result(api::ChatRow row) {
  return ChatRowResult{
      .id = std::move(row.id),
      .account_id = std::move(row.account_id),
      .account_name = std::move(row.account_name),
      .subject = std::move(row.subject),
      .snippet = std::move(row.snippet),
      .last_author_kind = std::move(row.last_author_kind),
      .last_message_at = std::move(row.last_message_at),
      .urgent = row.urgent,
      .done = row.done,
      .open_tasks = row.open_tasks,
  };
}

ChatPageResult chat_page_result(api::ChatPage page) {
  // The rows and the cursor are separate members, so moving the rows out leaves next_cursor intact
  // for the second move.
  return ChatPageResult{detail::each_converted<ChatRowResult>(std::move(page.rows), &chat_row_result), std::move(page.next_cursor)};
}

api::ChatView chat_view(ChatViewInput view) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when ChatViewInput gains one.
  switch (view) {
    case ChatViewInput::All: return api::ChatView::all;
    case ChatViewInput::Mine: return api::ChatView::mine;
    case ChatViewInput::Urgent: return api::ChatView::urgent;
    case ChatViewInput::Done: return api::ChatView::done;
  }
  // Reached only by a value that matches none of the four cases, which an enum can hold after a
  // cast from an integer. Such a value lists all chats; without this return, running off the end
  // would be undefined behaviour.
  return api::ChatView::all;
}

}  // namespace

std::future<Result<ChatPageResult>> TqCore::chat_list(ChatViewInput view, std::optional<std::string> me_id,
                                                      std::optional<std::string> search,
                                                      std::optional<std::string> cursor, std::uint32_t limit) {
  // me_id, search and cursor are neighbours of the same type and are matched by position, so a
  // swap would compile. me_id is sent whatever the view is.
  api::ChatListQuery query{chat_view(view), std::move(me_id), std::move(search), std::move(cursor), limit};
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->conversations().chat_list(std::move(query)), &chat_page_result));
}

std::future<Result<ChatThreadResult>> TqCore::chat_thread(std::string id, std::optional<std::string> before) {
  auto thread = core_->conversations().chat_thread(std::move(id), std::move(before));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(thread), &chat_thread_result));
}

std::future<Result<ChatThreadResult>> TqCore::chat_create(std::string account_id, std::string subject,
                                                          std::string text) {
  auto created = core_->conversations().chat_create(std::move(account_id), std::move(subject), std::move(text));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(created), &chat_thread_result));
}

std::future<Result<ChatMessageResult>> TqCore::chat_send(std::string thread_id, std::string text, bool is_internal,
                                                         std::string client_request_id) {
  // The client_request_id comes from the caller and is not generated here, so a repeated send
  // carries the same id only if the host passes it again.
  auto sent = core_->conversations().chat_send(std::move(thread_id), std::move(text), is_internal,
                                               std::move(client_request_id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(sent), &chat_message_result));
}

std::future<Result<void>> TqCore::chat_set_done(std::string thread_id, bool done) {
  // The wanted state is passed, not a toggle: true asks for done and false for not done, whatever
  // the thread holds now.
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->conversations().chat_set_done(std::move(thread_id), done)));
}

std::future<Result<void>> TqCore::chat_mark_read(std::string thread_id) {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->conversations().chat_mark_read(std::move(thread_id))));
}

std::future<Result<std::vector<ChatReactionResult>>> TqCore::chat_reaction_add(std::string message_id,
                                                                               std::string emoji) {
  // The reply is a list of reactions, not just the one added, hence the list converter.
  auto added = core_->conversations().chat_reaction_add(std::move(message_id), std::move(emoji));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(added), &chat_reaction_results));
}

std::future<Result<std::vector<ChatReactionResult>>> TqCore::chat_reaction_remove(std::string message_id,
                                                                                  std::string emoji) {
  auto removed = core_->conversations().chat_reaction_remove(std::move(message_id), std::move(emoji));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(removed), &chat_reaction_results));
}

std::future<Result<std::map<std::string, std::int64_t>>> TqCore::chat_unread(std::vector<std::string> thread_ids) {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->conversations().chat_unread(std::move(thread_ids))));
}

std::future<Result<std::int64_t>> TqCore::chat_unread_count() {
  // The count stays 64 bits wide, unlike the one in unread_notifications, which badge_count
  // clamps: 3,000,000,000 is returned as it is here but would become 2,147,483,647 there.
  return detail::exported_call(shared_from_this(), detail::converted(core_->conversations().chat_unread_count()));
}

}  // namespace tq

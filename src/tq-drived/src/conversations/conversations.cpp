// Each operation hands its client call to the gateway, which guards the answer. The calls
// capture the caller's arguments by reference: the gateway starts them before this frame ends.

#include "tq/drived/conversations.hpp"

#include "session/guard_gateway.hpp"

namespace tq::drived {

ApiTask<api::ChatPage> Conversations::chat_list(api::ChatListQuery query) {
  // The whole query is handed over to the client, so code added after the co_await must not read
  // it any more.
  const auto call = [&query](const ServiceClients& clients) { return clients.chats.list(std::move(query)); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::ChatThread> Conversations::chat_thread(std::string id, std::optional<std::string> before) {
  // Without a value for before, the client gets the empty optional as it is; no default position
  // is filled in here.
  const auto call = [&](const ServiceClients& clients) { return clients.chats.thread(std::move(id), std::move(before)); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::ChatThread> Conversations::chat_create(std::string account_id, std::string subject, std::string text) {
  // None of the three texts is checked here, so an empty subject or text goes to the client like
  // any other value.
  const auto call = [&](const ServiceClients& clients) {
    return clients.chats.create(std::move(account_id), std::move(subject), std::move(text));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<api::ChatMessage> Conversations::chat_send(std::string thread_id, std::string text, bool is_internal,
                                                   std::string client_request_id) {
  // The client_request_id is the caller's and none is made up here, so a caller that offers a
  // message again decides itself whether it carries the same id as the first time.
  const auto call = [&](const ServiceClients& clients) {
    return clients.chats.send(std::move(thread_id), std::move(text), is_internal, std::move(client_request_id));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<void> Conversations::chat_set_done(std::string thread_id, bool done) {
  // One operation serves both directions: done set to false goes to the client just as true does.
  const auto call = [&](const ServiceClients& clients) { return clients.chats.set_done(std::move(thread_id), done); };
  co_return co_await gateway_.call(call);
}

ApiTask<void> Conversations::chat_mark_read(std::string thread_id) {
  // Success carries no value, so a caller that shows a count has to ask for it separately, with
  // chat_unread or chat_unread_count.
  const auto call = [&](const ServiceClients& clients) { return clients.chats.mark_read(std::move(thread_id)); };
  co_return co_await gateway_.call(call);
}

ApiTask<std::vector<api::ChatReaction>> Conversations::chat_reaction_add(std::string message_id, std::string emoji) {
  // The answer is a list of reactions, the same type that chat_reaction_remove gives, so a caller
  // can handle both answers with the same code.
  const auto call = [&](const ServiceClients& clients) {
    return clients.chats.add_reaction(std::move(message_id), std::move(emoji));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<std::vector<api::ChatReaction>> Conversations::chat_reaction_remove(std::string message_id,
                                                                           std::string emoji) {
  // An emoji that is not on the message is not caught here; what happens then is for the client
  // call to answer.
  const auto call = [&](const ServiceClients& clients) {
    return clients.chats.remove_reaction(std::move(message_id), std::move(emoji));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<std::map<std::string, std::int64_t>> Conversations::chat_unread(std::vector<std::string> thread_ids) {
  // An empty list is not cut short here but goes to the client too. Look ids up in the answer with
  // find, as no entry is added here for an id that the answer leaves out.
  const auto call = [&](const ServiceClients& clients) { return clients.chats.unread(std::move(thread_ids)); };
  co_return co_await gateway_.call(call);
}

ApiTask<std::int64_t> Conversations::chat_unread_count() {
  // This is one number with no thread ids given, whereas chat_unread takes the ids and answers a
  // number for each key of its map.
  const auto call = [](const ServiceClients& clients) { return clients.chats.unread_count(); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::SmsThreadPage> Conversations::sms_threads(api::SmsFilter filter, std::optional<std::string> cursor,
                                                       std::uint32_t limit) {
  // The cursor is moved but the filter is not, and an absent cursor is passed on as absent. The
  // limit is not clamped, so a change of its range belongs with the caller or the client.
  const auto call = [&](const ServiceClients& clients) { return clients.sms.threads(filter, std::move(cursor), limit); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::SmsThreadDetail> Conversations::sms_thread(std::string id) {
  const auto call = [&](const ServiceClients& clients) { return clients.sms.thread(std::move(id)); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::SmsMessage> Conversations::sms_send(std::string thread_id, std::string body) {
  const auto call = [&](const ServiceClients& clients) { return clients.sms.send(std::move(thread_id), std::move(body)); };
  co_return co_await gateway_.call(call);
}

ApiTask<std::int64_t> Conversations::sms_unread_count() {
  // This count comes from the SMS client and is separate from the one chat_unread_count gives;
  // nothing here adds the two together.
  const auto call = [](const ServiceClients& clients) { return clients.sms.unread_count(); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::UnreadSummary> Conversations::unread_notifications() {
  // The summary comes from the notifications client in a call of its own, not from the chat and
  // SMS counts above.
  const auto call = [](const ServiceClients& clients) { return clients.notifications.unread_summary(); };
  co_return co_await gateway_.call(call);
}

ApiTask<std::vector<api::StaffMember>> Conversations::staff_directory() {
  const auto call = [](const ServiceClients& clients) { return clients.staff.directory(); };
  co_return co_await gateway_.call(call);
}

}  // namespace tq::drived

// Each operation hands its client call to the gateway, which guards the answer. The calls
// capture the caller's arguments by reference: the gateway starts them before this frame ends.

#include "tq/drived/assistant.hpp"

#include "session/guard_gateway.hpp"

namespace tq::drived {

// The parameters are taken by value, so they live in this coroutine's frame while it is suspended;
// reference parameters could dangle once the caller's own values were gone.
ApiTask<api::AssistantAnswer> Assistant::assistant_ask(std::string question,
                                                       std::vector<api::AssistantHistory> history,
                                                       std::optional<std::string> conversation_id) {
  const auto call = [&](const ServiceClients& clients) {
    return clients.assistant.ask(std::move(question), std::move(history), std::move(conversation_id));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<std::string> Assistant::assistant_act(std::string verb, std::string args_json, std::string run_id,
                                              std::string via) {
  // The arguments go on as the text the caller gave: nothing here parses or checks args_json, and
  // the answer is plain text too.
  const auto call = [&](const ServiceClients& clients) {
    return clients.assistant.act(std::move(verb), std::move(args_json), std::move(run_id), std::move(via));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<std::string> Assistant::assistant_record_turn(std::optional<std::string> conversation_id,
                                                      std::string question, std::string answer,
                                                      std::string run_id) {
  // An absent conversation_id is passed on as absent, with no id substituted here.
  const auto call = [&](const ServiceClients& clients) {
    return clients.assistant.record_turn(std::move(conversation_id), std::move(question), std::move(answer),
                                         std::move(run_id));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<std::vector<api::ConversationSummary>> Assistant::assistant_conversations(std::uint32_t limit) {
  // The limit is captured by value and passed on unclamped: a limit of 0 reaches the client as 0.
  const auto call = [limit](const ServiceClients& clients) { return clients.assistant.conversations(limit); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::Conversation> Assistant::assistant_conversation(std::string id) {
  // The id may be moved because nothing in this method reads it after the client call is made.
  const auto call = [&](const ServiceClients& clients) { return clients.assistant.conversation(std::move(id)); };
  co_return co_await gateway_.call(call);
}

}  // namespace tq::drived

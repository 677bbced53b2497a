// The assistant: questions, confirmed actions and saved conversations.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/assistant.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

// Passes assistant calls to the core and rebuilds what comes back as the result types the host
// receives. Each method calls the core first, then gives exported_call the pending value together
// with shared_from_this(), so the TqCore must already be owned by a shared_ptr. history_turn is
// the one converter that works on the way in; the others work on the way out, field by field. A
// proposed action's verb and args_json and the answer's run_id have counterparts among the
// parameters of assistant_act, so the host can pass them back.
api::AssistantHistory history_turn(AssistantHistoryTurnInput turn) {
  return api::AssistantHistory{std::move(turn.question), std::move(turn.answer)};
}

AssistantCitationResult citation_result(api::AssistantCitationItem item) {
  return AssistantCitationResult{
      .kind = std::move(item.kind),
      .source_id = std::move(item.source_id),
      .snippet = std::move(item.snippet),
      .account_id = std::move(item.account_id),
      .account_name = std::move(item.account_name),
  };
}

// Shared by fresh answers and stored turns, so a change to how citations are rebuilt reaches both.
std::vector<AssistantCitationResult> citation_results(std::vector<api::AssistantCitationItem> items) {
  return detail::each_converted<AssistantCitationResult>(std::move(items), &citation_result);
}

AssistantProposedActionResult proposed_action_result(api::AssistantProposedActionItem action) {
  // The arguments stay text: args_json is moved across without being parsed, and assistant_act
  // takes them as text too.
  return AssistantProposedActionResult{
      .id = std::move(action.id),
      .verb = std::move(action.verb),
      .title = std::move(action.title),
      .args_json = std::move(action.args_json),
      .risk = std::move(action.risk),
  };
}

AssistantAnswerResult answer_result(api::AssistantAnswer answer) {
  // Designated initialisers must follow the order in which AssistantAnswerResult declares its
  // fields, or the code does not compile. Each move empties a different member of the answer, so
  // none of them spoils a later one.
  return AssistantAnswerResult{
      .run_id = std::move(answer.run_id),
      .answer = std::move(answer.answer),
      .citations = citation_results(std::move(answer.citations)),
      .proposed_actions = detail::each_converted<AssistantProposedActionResult>(std::move(answer.proposed_actions),
                                                                                &proposed_action_result),
      .model = std::move(answer.model),
  };
}

AssistantConversationSummaryResult summary_result(api::ConversationSummary summary) {
  return AssistantConversationSummaryResult{
      .id = std::move(summary.id),
      .title = std::move(summary.title),
      .last_activity_at = std::move(summary.last_activity_at),
      .account_name = std::move(summary.account_name),
  };
}

std::vector<AssistantConversationSummaryResult> summary_results(std::vector<api::ConversationSummary> summaries) {
  return detail::each_converted<AssistantConversationSummaryResult>(std::move(summaries), &summary_result);
}

AssistantStoredTurnResult stored_turn_result(api::StoredTurn turn) {
  // Neither status nor error is interpreted here: a turn that carries an error still arrives with
  // its question, citations and run_id.
  return AssistantStoredTurnResult{
      .id = std::move(turn.id),
      .question = std::move(turn.question),
      .answer = std::move(turn.answer),
      .confirmed_actions = std::move(turn.confirmed_actions),
      .citations = citation_results(std::move(turn.citations)),
      .status = std::move(turn.status),
      .error = std::move(turn.error),
      .run_id = std::move(turn.run_id),
  };
}

// Works through nested lists: the conversation rebuilds its turns, and each turn rebuilds its own
// citations through citation_results.
AssistantConversationResult conversation_result(api::Conversation conversation) {
  return AssistantConversationResult{
      .id = std::move(conversation.id),
      .title = std::move(conversation.title),
      .account_name = std::move(conversation.account_name),
      .turns = detail::each_converted<AssistantStoredTurnResult>(std::move(conversation.turns), &stored_turn_result),
  };
}

}  // namespace

std::future<Result<AssistantAnswerResult>> TqCore::assistant_ask(std::string question,
                                                                 std::vector<AssistantHistoryTurnInput> history,
                                                                 std::optional<std::string> conversation_id) {
  // The history is converted right here, before exported_call is reached, while the conversion of
  // the answer is only handed on as a function.
  auto answer = core_->assistant().assistant_ask(
      std::move(question), detail::each_converted<api::AssistantHistory>(std::move(history), &history_turn),
      std::move(conversation_id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(answer), &answer_result));
}

std::future<Result<std::string>> TqCore::assistant_act(std::string verb, std::string args_json, std::string run_id,
                                                       std::string via) {
  // Four strings stand side by side, so swapping two of them would still compile; keep them in
  // this order when editing.
  auto message =
      core_->assistant().assistant_act(std::move(verb), std::move(args_json), std::move(run_id), std::move(via));
  // No converter is given, because the host receives the message as the plain string it already
  // is.
  return detail::exported_call(shared_from_this(), detail::converted(std::move(message)));
}

std::future<Result<std::string>> TqCore::assistant_record_turn(std::optional<std::string> conversation_id,
                                                               std::string question, std::string answer,
                                                               std::string run_id) {
  // An absent conversation_id is passed on as an empty optional; what that means for the saved
  // turn is left to the core.
  auto saved = core_->assistant().assistant_record_turn(std::move(conversation_id), std::move(question),
                                                        std::move(answer), std::move(run_id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(saved)));
}

std::future<Result<std::vector<AssistantConversationSummaryResult>>> TqCore::assistant_conversations(
    std::uint32_t limit) {
  auto listed = core_->assistant().assistant_conversations(limit);
  return detail::exported_call(shared_from_this(), detail::converted(std::move(listed), &summary_results));
}

std::future<Result<AssistantConversationResult>> TqCore::assistant_conversation(std::string id) {
  auto opened = core_->assistant().assistant_conversation(std::move(id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(opened), &conversation_result));
}

}  // namespace tq

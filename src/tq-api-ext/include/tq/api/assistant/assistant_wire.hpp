#pragma once

// The JSON replies of the assistant's endpoints. Keys not declared are skipped; a declared key
// missing, given twice, or null or of another type where it is required fails the whole reply,
// and one element that does not read fails its list.

#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "tq/api/assistant/assistant_records.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

struct WireProposedAction {
  std::string id{};
  std::string verb{};
  std::string title{};
  nlohmann::json args{};  // any value, null included, but present
  std::optional<std::string> risk{};
};

struct AskResponse {
  std::string run_id{};
  std::string answer{};
  std::vector<AssistantCitationItem> citations{};
  std::vector<WireProposedAction> proposed_actions{};
  std::string model{};
};

struct ActResponse {
  std::string message{};
};

// The title is read though it is not used: a save reply without it is not the service's.
struct RecordedTurn {
  std::string conversation_id{};
  std::string title{};
};

struct ConversationList {
  std::vector<ConversationSummary> conversations{};
};

inline auto json_fields(std::type_identity<AssistantCitationItem>) {
  using R = AssistantCitationItem;
  return base::JsonFields<R>()
      .required("kind", &R::kind)
      .required("sourceId", &R::source_id)
      .required("snippet", &R::snippet)
      .required("accountId", &R::account_id)
      .required("accountName", &R::account_name);
}

inline auto json_fields(std::type_identity<WireProposedAction>) {
  using R = WireProposedAction;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("verb", &R::verb)
      .required("title", &R::title)
      .required("args", &R::args)
      .optional("risk", &R::risk);
}

inline auto json_fields(std::type_identity<AskResponse>) {
  using R = AskResponse;
  return base::JsonFields<R>()
      .required("runId", &R::run_id)
      .required("answer", &R::answer)
      .required("citations", &R::citations)
      .required("proposedActions", &R::proposed_actions)
      .required("model", &R::model);
}

// An action's arguments are any JSON value: a key repeated inside them keeps its last value.
inline base::JsonLeniency json_leniency(std::type_identity<AskResponse>) {
  return {.last_value_wins_under = {"proposedActions.[].args"}};
}

inline auto json_fields(std::type_identity<ActResponse>) {
  return base::JsonFields<ActResponse>().required("message", &ActResponse::message);
}

inline auto json_fields(std::type_identity<RecordedTurn>) {
  using R = RecordedTurn;
  return base::JsonFields<R>().required("conversationId", &R::conversation_id).required("title", &R::title);
}

inline auto json_fields(std::type_identity<ConversationSummary>) {
  using R = ConversationSummary;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("title", &R::title)
      .required("lastActivityAt", &R::last_activity_at)
      .optional("accountName", &R::account_name);
}

inline auto json_fields(std::type_identity<ConversationList>) {
  return base::JsonFields<ConversationList>().required("conversations", &ConversationList::conversations);
}

// The status a stored turn has when the service sent none.
inline std::string status_done() { return "done"; }

// Defaults apply to absent keys only: a null "status" or "answer" fails the turn.
inline auto json_fields(std::type_identity<StoredTurn>) {
  using R = StoredTurn;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("question", &R::question)
      .defaulted("answer", &R::answer)
      .defaulted("confirmedActions", &R::confirmed_actions)
      .defaulted("citations", &R::citations)
      .defaulted("status", &R::status, status_done())
      .optional("error", &R::error)
      .optional("runId", &R::run_id);
}

inline auto json_fields(std::type_identity<Conversation>) {
  using R = Conversation;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("title", &R::title)
      .optional("accountName", &R::account_name)
      .required("turns", &R::turns);
}

}  // namespace tq::api

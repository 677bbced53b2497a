#pragma once

// Records of the firm's assistant that cross the exported interface: answers with their
// citations and proposed actions, and the saved conversations. Texts are the service's own,
// lists in the order it sent them.

#include <optional>
#include <string>
#include <vector>

namespace tq {

// One earlier turn of the conversation on screen, which the host keeps and sends back.
struct AssistantHistoryTurnInput {
  std::string question{};
  std::string answer{};

  friend bool operator==(const AssistantHistoryTurnInput&, const AssistantHistoryTurnInput&) = default;
};

struct AssistantCitationResult {
  std::string kind{};  // the corpus kind of the source
  std::string source_id{};
  std::string snippet{};
  std::string account_id{};
  std::string account_name{};  // the client the source belongs to

  friend bool operator==(const AssistantCitationResult&, const AssistantCitationResult&) = default;
};

// An action the assistant proposes; the host echoes `args_json` to assistant_act unchanged
// once the staff member confirmed it.
struct AssistantProposedActionResult {
  std::string id{};
  std::string verb{};
  std::string title{};
  std::string args_json{};
  // "money" or "write": "money" also whenever the service gave none, so that an unlabelled
  // card is re-authenticated rather than confirmed with one click.
  std::string risk{};

  friend bool operator==(const AssistantProposedActionResult&, const AssistantProposedActionResult&) = default;
};

struct AssistantAnswerResult {
  std::string run_id{};  // echoed to assistant_act and assistant_record_turn
  std::string answer{};
  std::vector<AssistantCitationResult> citations{};
  std::vector<AssistantProposedActionResult> proposed_actions{};
  std::string model{};

  friend bool operator==(const AssistantAnswerResult&, const AssistantAnswerResult&) = default;
};

struct AssistantConversationSummaryResult {
  std::string id{};
  std::string title{};
  std::string last_activity_at{};  // ISO 8601 as the service sent it
  std::optional<std::string> account_name{};

  friend bool operator==(const AssistantConversationSummaryResult&,
                         const AssistantConversationSummaryResult&) = default;
};

// One saved turn. Proposed actions are not kept; what the staff member confirmed is.
struct AssistantStoredTurnResult {
  std::string id{};
  std::string question{};
  std::string answer{};
  std::vector<std::string> confirmed_actions{};
  std::vector<AssistantCitationResult> citations{};
  std::string status{};  // "running", "done", "failed", "interrupted", or whatever was sent
  std::optional<std::string> error{};
  std::optional<std::string> run_id{};

  friend bool operator==(const AssistantStoredTurnResult&, const AssistantStoredTurnResult&) = default;
};

struct AssistantConversationResult {
  std::string id{};
  std::string title{};
  std::optional<std::string> account_name{};
  std::vector<AssistantStoredTurnResult> turns{};

  friend bool operator==(const AssistantConversationResult&, const AssistantConversationResult&) = default;
};

}  // namespace tq

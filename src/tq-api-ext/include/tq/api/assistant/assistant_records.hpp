#pragma once

// The firm's assistant as the core sees it: a cited answer with the actions it proposes, and
// the staff member's saved conversations. Texts are the service's own, passed on unchanged.

#include <optional>
#include <string>
#include <vector>

namespace tq::api {

// One earlier turn of the conversation on screen, which the host keeps and sends back.
struct AssistantHistory {
  std::string question{};
  std::string answer{};
};

// A source the answer cites, with the client it belongs to.
struct AssistantCitationItem {
  std::string kind{};  // the corpus kind of the source
  std::string source_id{};
  std::string snippet{};
  std::string account_id{};
  std::string account_name{};

  friend bool operator==(const AssistantCitationItem&, const AssistantCitationItem&) = default;
};

struct AssistantProposedActionItem {
  std::string id{};
  std::string verb{};
  std::string title{};
  std::string args_json{};  // compact, keys sorted; the host echoes it to act unchanged
  // "money" or "write". "money" whenever the service gave none, so that an unlabelled card is
  // re-authenticated rather than confirmed with one click.
  std::string risk{};

  friend bool operator==(const AssistantProposedActionItem&, const AssistantProposedActionItem&) = default;
};

struct AssistantAnswer {
  std::string run_id{};
  std::string answer{};
  std::vector<AssistantCitationItem> citations{};
  std::vector<AssistantProposedActionItem> proposed_actions{};
  std::string model{};
};

struct ConversationSummary {
  std::string id{};
  std::string title{};
  std::string last_activity_at{};
  std::optional<std::string> account_name{};
};

// One saved turn. Proposed actions are not kept with it (a card shown again from history would
// look live); what the staff member confirmed is.
struct StoredTurn {
  std::string id{};
  std::string question{};
  std::string answer{};
  std::vector<std::string> confirmed_actions{};
  std::vector<AssistantCitationItem> citations{};
  std::string status{};  // "running", "done", "failed", "interrupted", or whatever was sent
  std::optional<std::string> error{};
  std::optional<std::string> run_id{};
};

struct Conversation {
  std::string id{};
  std::string title{};
  std::optional<std::string> account_name{};
  std::vector<StoredTurn> turns{};
};

}  // namespace tq::api

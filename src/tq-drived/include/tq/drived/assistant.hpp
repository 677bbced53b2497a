#pragma once

// The firm's assistant: questions with cited answers, actions the staff member confirmed, and
// the saved conversations. Each operation is one client call through the guard; the host keeps
// the conversation on screen, the service the saved ones, the core nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tq/api/assistant/assistant_records.hpp"
#include "tq/drived/api_task.hpp"

namespace tq::drived {

class GuardGateway;

class Assistant {
 public:
  explicit Assistant(GuardGateway& gateway) : gateway_(gateway) {}

  ApiTask<api::AssistantAnswer> assistant_ask(std::string question, std::vector<api::AssistantHistory> history,
                                              std::optional<std::string> conversation_id);
  ApiTask<std::string> assistant_act(std::string verb, std::string args_json, std::string run_id, std::string via);
  ApiTask<std::string> assistant_record_turn(std::optional<std::string> conversation_id, std::string question,
                                             std::string answer, std::string run_id);
  ApiTask<std::vector<api::ConversationSummary>> assistant_conversations(std::uint32_t limit);
  ApiTask<api::Conversation> assistant_conversation(std::string id);

 private:
  GuardGateway& gateway_;
};

}  // namespace tq::drived

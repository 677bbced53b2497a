#pragma once

// The client of the service's "/assistant" endpoints: a question with the earlier turns the
// host keeps, an action the staff member confirmed, and the saved conversations. It holds
// nothing but the core's Transport. A question, an action and a save create something on the
// service without an idempotency key, so each is sent once; the list and the open retry.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "tq/api/api_error.hpp"
#include "tq/api/assistant/assistant_records.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

class AssistantClient {
 public:
  explicit AssistantClient(Transport transport) : transport_(std::move(transport)) {}

  // POST "/assistant/ask" on the long client: the answer may take minutes.
  Task<std::expected<AssistantAnswer, ApiError>> ask(std::string question, std::vector<AssistantHistory> history,
                                                     std::optional<std::string> conversation_id) const;
  // POST "/assistant/act": the service's message. `args_json` that is not a JSON object is
  // Network "bad action args", and nothing is sent.
  Task<std::expected<std::string, ApiError>> act(std::string verb, std::string args_json, std::string run_id,
                                                 std::string via) const;

  // POST "/assistant/conversations/turns": the id of the conversation the turn was saved in
  // (a new one when none was given).
  Task<std::expected<std::string, ApiError>> record_turn(std::optional<std::string> conversation_id,
                                                         std::string question, std::string answer,
                                                         std::string run_id) const;
  // GET "/assistant/conversations?limit=N", N held within 1..100; the service's order.
  Task<std::expected<std::vector<ConversationSummary>, ApiError>> conversations(std::uint32_t limit) const;
  // GET "/assistant/conversations/{id}" with the id as given; an id that is no UUID is
  // Network "bad conversation id", and nothing is sent.
  Task<std::expected<Conversation, ApiError>> conversation(std::string id) const;

 private:
  Transport transport_;
};

}  // namespace tq::api

/*
 * Builds the JSON bodies the assistant client posts. Ids and origins that do not qualify are left
 * out of a body and do not fail it, while action arguments that are not a JSON object end in an
 * error.
 */
#include "tq/api/assistant/assistant_bodies.hpp"

#include <unicode/utf8.h>

#include "tq/base/json_reader.hpp"
#include "tq/base/uuid.hpp"

namespace tq::api {

namespace {

using nlohmann::json;

void put_if_uuid(json& body, const char* key, const std::optional<std::string>& id) {
  if (id && base::is_uuid(*id)) body[key] = *id;
}

}  // namespace

// Counts code points, not bytes, so a cut never splits a well-formed character: clip("aéb", 2)
// keeps three bytes, "aé". Text shorter than n comes back whole.
std::string clip(std::string_view text, std::size_t n) {
  std::size_t offset = 0;
  for (std::size_t count = 0; count < n && offset < text.size(); ++count) U8_FWD_1(text.data(), offset, text.size());
  return std::string(text.substr(0, offset));
}

json ask_body(const std::string& question, const std::vector<AssistantHistory>& history,
              const std::optional<std::string>& conversation_id) {
  json body = {{"question", question}};
  put_if_uuid(body, "conversationId", conversation_id);
  if (!history.empty()) {
    json turns = json::array();
    for (const auto& turn : history) turns.push_back(json{{"answer", turn.answer}, {"question", turn.question}});
    body["history"] = std::move(turns);
  }
  return body;
}

// Arrays, plain strings and null parse as JSON but are refused like broken text, because the
// arguments must be an object. A repeated key keeps its last value.
std::expected<json, ApiError> action_args(std::string_view args_json) {
  auto args = base::parse_json(args_json, base::kLastValueWinsEverywhere);
  if (!args || !args->is_object()) return std::unexpected(ApiError::network("bad action args"));
  return std::move(*args);
}

json act_body(const std::string& verb, json args, const std::string& run_id, const std::string& via) {
  json body = {{"args", std::move(args)}, {"verb", verb}};
  put_if_uuid(body, "runId", run_id);
  // Any other origin, the empty one included, leaves the key out and the action is still sent.
  if (via == "assistant-chat" || via == "assistant-voice") body["via"] = via;
  return body;
}

json record_turn_body(const std::optional<std::string>& conversation_id, std::string_view question,
                      std::string_view answer, const std::string& run_id) {
  json body = {{"answer", clip(answer, kSavedAnswerChars)}, {"question", clip(question, kSavedQuestionChars)}};
  put_if_uuid(body, "conversationId", conversation_id);
  put_if_uuid(body, "runId", run_id);
  return body;
}

}  // namespace tq::api

#pragma once

// The request bodies of the assistant's endpoints. Each is a key-sorted JSON object, so its
// keys go out in ascending byte order. An id the service expects as a UUID (a conversation's,
// a run's) is sent only when it is one, in the caller's own form; any other value is left out
// without an error and the service decides.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tq/api/api_error.hpp"
#include "tq/api/assistant/assistant_records.hpp"

namespace tq::api {

// The longest question and answer a saved turn keeps, in Unicode scalar values.
inline constexpr std::size_t kSavedQuestionChars = 4000;
inline constexpr std::size_t kSavedAnswerChars = 200000;

// The first `n` Unicode scalar values of `text`, nothing appended; a cut may fall between code
// points that display as one symbol. An ill-formed UTF-8 sequence counts as one.
std::string clip(std::string_view text, std::size_t n);

// {"conversationId"?, "history"? (only when there are turns), "question"}.
nlohmann::json ask_body(const std::string& question, const std::vector<AssistantHistory>& history,
                        const std::optional<std::string>& conversation_id);

// The arguments of a proposed action, as the host echoes them: a JSON object, or Network
// "bad action args". A key given twice keeps its last value.
std::expected<nlohmann::json, ApiError> action_args(std::string_view args_json);

// {"args", "runId"?, "verb", "via"?}: "via" only when it is exactly "assistant-chat" or
// "assistant-voice".
nlohmann::json act_body(const std::string& verb, nlohmann::json args, const std::string& run_id,
                        const std::string& via);

// {"answer", "conversationId"?, "question", "runId"?}, the texts clipped.
nlohmann::json record_turn_body(const std::optional<std::string>& conversation_id, std::string_view question,
                                std::string_view answer, const std::string& run_id);

}  // namespace tq::api

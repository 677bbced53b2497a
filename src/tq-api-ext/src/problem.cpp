/*
 * Reads JSON error bodies: a machine-readable code for decisions, and words to show to a person.
 * Each function parses the body afresh and answers nullopt when it is not a JSON object or lacks a
 * usable value, so an HTML page or an empty body is an ordinary case. The device checks combine an
 * exact status with an exact code, since neither is enough alone.
 */
#include "tq/api/problem.hpp"


#include "tq/base/json_reader.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

std::optional<nlohmann::json> problem_object(std::string_view body, const base::JsonLeniency& leniency = {}) {
  auto value = base::parse_json(body, leniency);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

// The words only dress an error that stands anyway: a key given twice keeps its last value
// rather than losing them. The code decides what the core does (a wipe), so it stays strict.
std::optional<nlohmann::json> problem_for_words(std::string_view body) {
  return problem_object(body, {.last_value_wins_under = {""}});
}

std::optional<std::string> non_blank_words(const nlohmann::json& problem, const char* key) {
  const auto words = problem.find(key);
  if (words == problem.end() || !words->is_string()) return std::nullopt;
  const auto trimmed = base::trim_white_space(words->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// An absent code is an empty optional, which compares unequal to any text, so no separate check is
// needed.
bool has_code(std::string_view body, std::string_view code) { return problem_code(body) == code; }

}  // namespace

std::optional<std::string> problem_code(std::string_view body) {
  const auto problem = problem_object(body);
  if (!problem) return std::nullopt;
  const auto code = problem->find("code");
  if (code == problem->end() || !code->is_string()) return std::nullopt;
  return code->get<std::string>();
}

std::optional<std::string> problem_words(std::string_view body) {
  const auto problem = problem_for_words(body);
  if (!problem) return std::nullopt;
  // The order is the preference. A blank title is passed over, so title "  " with detail "Not
  // found" gives "Not found".
  for (const char* key : {"title", "detail", "message"}) {
    if (auto words = non_blank_words(*problem, key)) return words;
  }
  return std::nullopt;
}

std::optional<std::string> problem_title(std::string_view body) {
  const auto problem = problem_for_words(body);
  if (!problem) return std::nullopt;
  // Unlike problem_words, there is no fallback to detail or message.
  return non_blank_words(*problem, "title");
}

bool is_device_revoked(std::uint16_t status, std::string_view body) {
  // The status is tested first, so the body is parsed only for a 401.
  return status == 401 && has_code(body, "device_revoked");
}

bool is_device_required(std::uint16_t status, std::string_view body) {
  return status == 401 && has_code(body, "device_required");
}

bool is_device_unknown(std::uint16_t status, std::string_view body) {
  return status == 404 && has_code(body, "device_unknown");
}

// An error that is not an HTTP reply has no status or body to test, so it gives false.
bool is_device_unknown(const ApiError& error) {
  const auto* http = error.get_if<ApiError::Http>();
  return http != nullptr && is_device_unknown(http->status, http->body);
}

}  // namespace tq::api

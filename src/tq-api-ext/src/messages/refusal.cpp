#include "tq/api/messages/refusal.hpp"

#include <optional>
#include <string>

#include "tq/api/problem.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

std::string as_sentence(std::string_view title) {
  auto sentence = base::upper_case_first(title);
  if (!sentence.ends_with('.') && !sentence.ends_with('!') && !sentence.ends_with('?')) sentence += '.';
  return sentence;
}

// A refusal the service meant for this request, not one about the device or the sign-in.
const ApiError::Http* request_refusal(const ApiError& error) {
  const auto* http = error.get_if<ApiError::Http>();
  if (http == nullptr || http->status < 400 || http->status > 499 || http->status == 401) return nullptr;
  if (is_device_unknown(error)) return nullptr;
  return http;
}

ApiError reworded(ApiError error, std::string_view gone) {
  const auto* http = request_refusal(error);
  if (http == nullptr) return error;
  if (http->status == 404) return ApiError::refused(std::string(gone));
  // Only "title" counts here: "detail" and "message" are often technical.
  auto title = problem_title(http->body);
  if (!title) return error;
  return ApiError::refused(as_sentence(*title));
}

}  // namespace

ApiError refusal(ApiError error) { return reworded(std::move(error), "This conversation is no longer available."); }

ApiError reaction_refusal(ApiError error) { return reworded(std::move(error), "This message is no longer available."); }

}  // namespace tq::api

/*
 * Sorts a failed registration into a refusal, which keeps the server's status, code and words, or
 * a passing failure, and works out how long to wait before the next attempt.
 */
#include "tq/drived/enrolment.hpp"

#include <algorithm>

#include "tq/api/problem.hpp"

namespace tq::drived {

std::optional<std::string> Enrolment::reason() const {
  if (const auto* refused = std::get_if<Refused>(&outcome)) return refused->message;
  if (const auto* failed = std::get_if<Failed>(&outcome)) return failed->message;
  return std::nullopt;
}

Enrolment classify_enrol_error(const api::ApiError& error) {
  const auto* http = error.get_if<api::ApiError::Http>();
  // A time-out (408) and throttling (429) pass with time, like any answer that is no 4xx.
  const bool refusal = http && http->status >= 400 && http->status <= 499 && http->status != 408 && http->status != 429;
  // No HTTP answer at all, such as a broken connection, lands here too.
  if (!refusal) return Enrolment{Enrolment::Failed{error.to_string()}};
  auto words = api::problem_words(http->body);
  if (!words) {
    words = "The server refused to register this Mac (HTTP " + std::to_string(http->status) + ").";
  }
  return Enrolment{Enrolment::Refused{http->status, api::problem_code(http->body), std::move(*words)}};
}

std::chrono::steady_clock::duration EnrolBackoff::delay(const EnrolBackoffDelays& delays) const {
  // With three delays, failures 0 and 1 give step 0, failure 2 step 1, and failure 3 and later
  // step 2, so the last delay repeats.
  const std::size_t step = failures <= 1 ? 0 : std::min<std::size_t>(failures - 1, delays.size() - 1);
  return delays[step];
}

void EnrolBackoff::record_failure(Instant now, const EnrolBackoffDelays& delays) {
  failures += 1;
  next_at = now + delay(delays);
}

// Moves next_at without counting a failure, for an attempt that is only starting.
void EnrolBackoff::claim(Instant now, const EnrolBackoffDelays& delays) { next_at = now + delay(delays); }

}  // namespace tq::drived

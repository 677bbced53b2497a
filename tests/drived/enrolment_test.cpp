// The enrolment state: how registration failures are classified and how background
// registrations are paced.

#include <gtest/gtest.h>

#include "tq/drived/enrolment.hpp"

namespace tq::drived {
namespace {

using api::ApiError;
using std::chrono::seconds;

TEST(ClassifyEnrolError, RefusesClientErrorsAndRetriesTheRest) {
  const auto refused = [](std::uint16_t status, std::optional<std::string> code, std::string message) {
    return Enrolment{Enrolment::Refused{status, std::move(code), std::move(message)}};
  };
  const auto failed = [](std::string message) { return Enrolment{Enrolment::Failed{std::move(message)}}; };
  struct Case {
    ApiError error;
    Enrolment expected;
  };
  // Statuses 400, 403 and 404 are refusals, but 408 and 429 count as failures to retry, like a 500
  // or a network error. A refusal takes its message from the trimmed "title", not from "detail";
  // without a title it gets a fixed sentence naming the status, and a "code" in the body is still
  // kept, as the 404 shows.
  const Case cases[] = {
      {ApiError::http(400, R"({"code":"bad_name","title":"  Name too long ","detail":"x"})"),
       refused(400, "bad_name", "Name too long")},
      {ApiError::http(403, ""), refused(403, std::nullopt, "The server refused to register this Mac (HTTP 403).")},
      {ApiError::http(404, R"({"code":"device_unknown"})"),
       refused(404, "device_unknown", "The server refused to register this Mac (HTTP 404).")},
      {ApiError::http(408, "slow"), failed(ApiError::http(408, "slow").to_string())},
      {ApiError::http(429, ""), failed(ApiError::http(429, "").to_string())},
      {ApiError::http(500, "down"), failed(ApiError::http(500, "down").to_string())},
      {ApiError::network("connection refused"), failed(ApiError::network("connection refused").to_string())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_enrol_error(c.error), c.expected) << c.error.to_string();
  }
}

TEST(Enrolment, ReasonIsTheMessageOfARefusalOrFailure) {
  EXPECT_EQ(Enrolment{Enrolment::Registered{}}.reason(), std::nullopt);
  // The extra parentheses are needed: the preprocessor doesn't group by braces, so the commas
  // inside them would split the macro's argument.
  EXPECT_EQ((Enrolment{Enrolment::Refused{403, std::nullopt, "no"}}.reason()), "no");
  EXPECT_EQ(Enrolment{Enrolment::Failed{"later"}}.reason(), "later");
}

TEST(EnrolBackoff, ConsecutiveFailuresWaitLongerUpToAnHour) {
  const EnrolBackoff::Instant now{};
  EnrolBackoff backoff;
  const seconds expected[] = {seconds(60), seconds(300), seconds(900), seconds(3600), seconds(3600)};
  for (const auto delay : expected) {
    // Each failure is recorded at the same instant, so the delay is shown to run from the failure
    // and not from the previous next_at: the second gives 300 seconds, not 360. Past the end of
    // the table the last delay repeats.
    backoff.record_failure(now, kEnrolBackoffDelays);
    EXPECT_EQ(backoff.next_at, now + delay) << backoff.failures;
  }
  EXPECT_EQ(backoff.failures, 5u);
}

TEST(EnrolBackoff, ClaimReservesTheSlotWithoutCountingAFailure) {
  const EnrolBackoff::Instant now{};
  EnrolBackoff backoff;
  backoff.claim(now, kEnrolBackoffDelays);
  EXPECT_EQ(backoff.next_at, now + seconds(60));
  EXPECT_EQ(backoff.failures, 0u);

  backoff.record_failure(now, kEnrolBackoffDelays);
  backoff.record_failure(now, kEnrolBackoffDelays);
  // A claim waits as long as the latest failure did: after two failures that is 300 seconds,
  // counted from the claim at second 1, hence 301. With no failures yet it takes the first delay,
  // 60 seconds.
  backoff.claim(now + seconds(1), kEnrolBackoffDelays);
  EXPECT_EQ(backoff.next_at, now + seconds(301));
  EXPECT_EQ(backoff.failures, 2u);
}

}  // namespace
}  // namespace tq::drived

/*
 * Pins down how long a retry waits, by exponential back-off with jitter or by a server's
 * Retry-After header. backoff_delay is tried with a given random byte for exact results and with
 * its own draw for range and variation; the expected values rest on the defaults of RetrySettings.
 * retry_after is handed header lists and yields whole seconds, a capped wait or nothing.
 */
#include "tq/api/retry_policy.hpp"

#include <gtest/gtest.h>

#include <tq/testing/log_capture.hpp>

#include <string>
#include <vector>

namespace tq::api {
namespace {

using namespace std::chrono_literals;

TEST(BackoffDelay, DoublesFromTheBaseUpToTheCeilingWithJitterBelowOneBase) {
  const RetrySettings defaults;
  struct Case {
    std::uint32_t attempt;
    std::uint8_t random_byte;
    std::chrono::milliseconds delay;
  };
  // The base of 250 ms doubles up to 8000 at attempt 6, and the jitter comes on top of that
  // ceiling. It fits byte * 250 / 256 rounded down, so 128 adds 125 and 255 adds 249. Attempt 0
  // counts as 1, and a huge attempt must not overflow the doubling.
  const std::vector<Case> cases = {
      {1, 0, 250ms},   {1, 255, 499ms},  {2, 0, 500ms},    {2, 255, 749ms},   {3, 128, 1125ms},
      {4, 0, 2000ms},  {5, 0, 4000ms},   {6, 0, 8000ms},   {6, 255, 8249ms},  {7, 0, 8000ms},
      {0, 0, 250ms},   {21, 0, 8000ms},  {4'000'000'000u, 255, 8249ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "attempt " << c.attempt << ", byte " << int(c.random_byte));
    EXPECT_EQ(backoff_delay(c.attempt, c.random_byte, defaults), c.delay);
  }
}

TEST(BackoffDelay, DrawsItsJitterAnewEachTime) {
  const RetrySettings defaults;
  std::vector<std::chrono::milliseconds> seen;
  for (int i = 0; i < 64; ++i) {
    const auto delay = backoff_delay(1, defaults);
    ASSERT_GE(delay, 250ms);
    ASSERT_LE(delay, 499ms);
    seen.push_back(delay);
  }
  // With 250 possible values, 64 equal draws are practically impossible unless the jitter is
  // stuck.
  EXPECT_NE(std::ranges::count(seen, seen.front()), 64);
}

base::http::Headers with_retry_after(std::string value) { return {{"Content-Type", "text/plain"}, {"retry-after", std::move(value)}}; }

TEST(RetryAfter, ReadsWholeSecondsAndNothingElse) {
  struct Case {
    std::string value;
    std::optional<std::chrono::seconds> seconds;
  };
  // One plus sign and blanks around the digits are accepted; a number too long for 64 bits gives
  // nothing, while one that fits is capped in the next test.
  const std::vector<Case> cases = {
      {"7", 7s},
      {"+7", 7s},
      {"  7  ", 7s},
      {"\t7\t", 7s},
      {"0", 0s},
      {"30", 30s},
      {"-1", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"++7", std::nullopt},
      {"7 s", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt},
      {"1234567890123456789012345", std::nullopt},
      {"7\x01", std::nullopt},
      {"\xd9\xa7", std::nullopt},  // ARABIC-INDIC DIGIT SEVEN
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Retry-After: " + c.value);
    EXPECT_EQ(retry_after(with_retry_after(c.value)), c.seconds);
  }
  EXPECT_EQ(retry_after({{"Content-Type", "text/plain"}}), std::nullopt);
}

TEST(RetryAfter, CapsLongWaitsAndSaysSoAtDebug) {
  const tq::testing::LogCapture log("tq_api_ext::transport");

  EXPECT_EQ(retry_after(with_retry_after("120")), 30s);
  EXPECT_EQ(retry_after(with_retry_after("18446744073709551615")), 30s);
  // With a cap of 60 the 31 seconds pass whole and log nothing, hence two lines for three calls.
  EXPECT_EQ(retry_after(with_retry_after("31"), 60), 31s);

  const auto capped = log.lines(spdlog::level::debug, "Retry-After capped");
  ASSERT_EQ(capped.size(), 2u);
  EXPECT_EQ(capped[0], "Retry-After capped requested_secs=120 capped_secs=30");
}

}  // namespace
}  // namespace tq::api

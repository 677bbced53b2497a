// The rules of the send loop, against the fake firm service, with durations shortened.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <tq/testing/log_capture.hpp>

#include "tq/api/transport.hpp"
#include "tq/base/json_record.hpp"
#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using base::http::Method;
using testing::TransportTest;
using tq::testing::LogCapture;
using tq::testing::RecordedRequest;
using tq::testing::Reply;
using Attempts = Transport::Attempts;
using namespace std::chrono_literals;

// The logged line goes on with slept_ms, the sum of the sleeps already made, and the tests compare
// it whole.
constexpr const char* kBudgetWarning = "retry budget exhausted \u2014 giving up rather than sleeping again";

Reply with_retry_after(int status, std::string value, std::string body = "busy") {
  return Reply{.status = status, .headers = {{"Retry-After", std::move(value)}}, .body = std::move(body)};
}

// Gives the tests a transport with a token and a device id, a refresh hook that counts its calls,
// and a log capture that lives as long as the test, so warnings add up over the cases of a loop.
class SendLoopTest : public TransportTest {
 protected:
  void SetUp() override {
    transport.set_access_token("tok-1");
    transport.set_device_id("dev-1");
  }

  // Counts the hook's calls; answers `answer` after running `on_call`.
  void install_hook(bool answer, std::function<void()> on_call = [] {}) {
    // The lambda is a coroutine and reads answer and on_call from its closure, so the closure must
    // outlive the Task it returns. on_call runs before the answer is given: a token it sets is in
    // place when the send loop goes on.
    transport.set_refresh_hook([this, answer, on_call]() -> Task<bool> {
      ++hook_calls;
      on_call();
      co_return answer;
    });
  }

  // Paths here are those the fake sees, with /v1 in front; send() takes them without it, hence the
  // substr(3) in the tests.
  std::size_t sent(const std::string& path = "/v1/me") const { return firm.requests_for("GET", path).size(); }

  LogCapture log{"tq_api_ext::transport"};
  std::atomic<int> hook_calls{0};
};

// Five attempts are the limit, so four back-offs lie between them. The numbered bodies show that
// the error is built from the last reply and not from the first.
TEST_F(SendLoopTest, RetryableStatusesWithoutRetryAfterSleepFourTimesAndReturnTheFifth) {
  for (const int status : {502, 429, 500, 504}) {
    SCOPED_TRACE(status);
    const std::string path = "/v1/flaky-" + std::to_string(status);
    for (int i = 1; i <= 5; ++i) firm.script("GET", path, Reply{.status = status, .body = "attempt " + std::to_string(i)});

    const auto outcome = send(Method::get, path.substr(3));

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), ApiError::http(static_cast<std::uint16_t>(status), "attempt 5"));
    EXPECT_EQ(sent(path), 5u);
  }
  EXPECT_TRUE(log.lines(spdlog::level::warn).empty());
}

TEST_F(SendLoopTest, ARetryableStatusFollowedBySuccessReturnsTheSuccess) {
  // The value cannot be read as seconds, yet its presence is enough to make the 503 retryable; the
  // next test shows a 503 without the header ending the call.
  firm.script("GET", "/v1/me", Reply{.status = 503, .headers = {{"Retry-After", "soon"}}});
  firm.script("GET", "/v1/me", Reply{.status = 500});
  firm.script("GET", "/v1/me", Reply::json(200, R"({"id":"u1"})"));

  const auto outcome = send(Method::get, "/me");

  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->body, R"({"id":"u1"})");
  EXPECT_EQ(sent(), 3u);
}

TEST_F(SendLoopTest, A503WithoutRetryAfterIsFinalAtOnce) {
  firm.always("GET", "/v1/me", Reply{.status = 503, .body = "down for maintenance"});

  const auto outcome = send(Method::get, "/me");

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), ApiError::http(503, "down for maintenance"));
  EXPECT_EQ(sent(), 1u);
}

TEST_F(SendLoopTest, OtherStatusesAreFinalAtOnceWithTheirBodyAsText) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  };
  // 501 and 505 are not among the retried server errors, and the device_revoked code means nothing
  // special with a 403. An invalid byte becomes U+FFFD, the three bytes ef bf bd. Texts are kept
  // up to 65,536 bytes: in the last case a two-byte character would begin at the last of them, so
  // the text stops at 65,535.
  const std::vector<Case> cases = {
      {404, R"({"code":"not_found"})", R"({"code":"not_found"})"},
      {403, R"({"code":"device_revoked"})", R"({"code":"device_revoked"})"},
      {409, "", ""},
      {501, "not here", "not here"},
      {505, "old", "old"},
      {304, "", ""},
      {400, "bad \xff byte", "bad \xef\xbf\xbd byte"},
      // An error carries the start of a long body, cut before a character the bound splits.
      {418, std::string(70'000, 'a'), std::string(65'536, 'a')},
      {421, std::string(65'535, 'a') + "\xc3\xa9 and more", std::string(65'535, 'a')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const std::string path = "/v1/final-" + std::to_string(c.status);
    firm.always("GET", path, Reply{.status = c.status, .body = c.body});
    const auto outcome = send(Method::get, path.substr(3));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), ApiError::http(static_cast<std::uint16_t>(c.status), c.text));
    EXPECT_EQ(sent(path), 1u);
  }
}

TEST_F(SendLoopTest, RetryAfterIsHonouredCappedAndBoundByTheBudget) {
  // One Retry-After second lasts 1 ms here; the budget is 90 of them, the cap 30.
  struct Case {
    std::string retry_after;
    std::size_t attempts;
    std::string slept_ms;  // of the budget warning; empty: none
  };
  // The wait asked for is capped first and then checked against the budget: +28 sleeps 28 three
  // times, 84 in all, and a fourth would make 112.
  const std::vector<Case> cases = {
      {"30", 4, "90"},   // sleeps 30, 30, 30 (90 is still within), then the fourth is final
      {"120", 4, "90"},  // capped to 30: the same
      {"25", 4, "75"},   // 25 three times; a fourth would pass 90
      {"+28", 4, "84"},
      {"0", 5, ""},  // no wait at all: the attempts run out first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Retry-After: " + c.retry_after);
    const std::string path = "/v1/busy-" + c.retry_after;
    firm.always("GET", path, with_retry_after(429, c.retry_after));
    // Warnings of earlier cases are still in the capture, so the check is on its growth by one.
    const auto before = log.lines(spdlog::level::warn, kBudgetWarning).size();

    const auto outcome = send(Method::get, path.substr(3));

    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), ApiError::http(429, "busy"));
    EXPECT_EQ(sent(path), c.attempts);
    const auto warnings = log.lines(spdlog::level::warn, kBudgetWarning);
    if (c.slept_ms.empty()) {
      EXPECT_EQ(warnings.size(), before);
    } else {
      ASSERT_EQ(warnings.size(), before + 1);
      EXPECT_EQ(warnings.back(), std::string(kBudgetWarning) + " slept_ms=" + c.slept_ms);
    }
  }
}

// Back-off and Retry-After draw on one budget, here 40 ms, and the total is checked before a
// sleep: 1 + 2 + 30 = 33 fits, 33 + 30 = 63 does not, so the fourth reply is final.
TEST_F(SendLoopTest, TheBudgetCountsEverySleepOfTheCall) {
  auto settings = testing::shortened_settings();
  settings.retry.sleep_budget = 40ms;
  const Transport tight(firm.base_url(), settings);
  tight.set_access_token("tok-1");
  tight.set_device_id("dev-1");
  // Back-off of 1 and 2 ms (the jitter rounds to nothing), Retry-After of 30: 33 slept; the
  // next 30 would make 63.
  firm.script("GET", "/me", Reply{.status = 502});
  firm.script("GET", "/me", Reply{.status = 502});
  // Three replies are scripted but four requests are expected, so the test counts on the fake
  // repeating the last one.
  firm.script("GET", "/me", with_retry_after(503, "30"));

  const auto outcome =
      testing::run_on_runtime(tight.send_with([tight] { return tight.request(Method::get, "/me"); }, Attempts::up_to_five));

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), ApiError::http(503, "busy"));
  EXPECT_EQ(sent("/me"), 4u);
  EXPECT_THAT(log.lines(spdlog::level::warn, kBudgetWarning), ::testing::ElementsAre(std::string(kBudgetWarning) + " slept_ms=33"));
}

TEST_F(SendLoopTest, AOneAttemptCallNeverRepeatsAfterA5xx) {
  firm.script("GET", "/v1/me", Reply{.status = 500, .body = "oops"});
  // Would turn the result into a success if the call were repeated after the 500.
  firm.script("GET", "/v1/me", Reply::json(200, "{}"));

  const auto outcome = send(Method::get, "/me", Attempts::once);

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), ApiError::http(500, "oops"));
  EXPECT_EQ(sent(), 1u);
  EXPECT_TRUE(log.lines(spdlog::level::warn).empty());
}

TEST_F(SendLoopTest, ATimedOutAttemptIsRetriedUnlessTheCallHasOneAttempt) {
  auto settings = testing::shortened_settings();
  settings.read_timeout = 300ms;
  const Transport impatient(firm.base_url(), settings);
  // Ten minutes is far past the 300 ms read timeout, so the first attempt gives up and the next
  // reply answers the second.
  firm.script("GET", "/slow", Reply{.status = 200, .delay = 10min});
  firm.script("GET", "/slow", Reply::json(200, R"({"late":false})"));
  firm.always("GET", "/stuck", Reply{.status = 200, .delay = 10min});
  // send_with takes a function that builds the request, not a finished one, so that a retry can
  // start from a new request.
  const auto make = [impatient](std::string path) {
    return [impatient, path] { return impatient.request(Method::get, path); };
  };

  const auto retried = testing::run_on_runtime(impatient.send_with(make("/slow"), Attempts::up_to_five));
  ASSERT_TRUE(retried.has_value());
  EXPECT_EQ(retried->body, R"({"late":false})");
  EXPECT_EQ(firm.requests_for("GET", "/slow").size(), 2u);

  const auto once = testing::run_on_runtime(impatient.send_with(make("/stuck"), Attempts::once));
  ASSERT_FALSE(once.has_value());
  EXPECT_EQ(once.error().kind(), ApiError::Kind::Network);
  EXPECT_EQ(firm.requests_for("GET", "/stuck").size(), 1u);
}

TEST_F(SendLoopTest, AConnectionThatFailsEveryTimeEndsAsNetworkAfterFiveAttempts) {
  std::uint16_t closed_port = 0;
  {
    // The fake lives only in this block: its port is noted, and it is gone by the time the
    // transport tries to connect there.
    const tq::testing::FakeFirm gone;
    closed_port = gone.port();
  }
  const Transport nowhere("https://127.0.0.1:" + std::to_string(closed_port), testing::shortened_settings());
  const auto outcome = testing::run_on_runtime(
      nowhere.send_with([nowhere] { return nowhere.request(Method::get, "/me"); }, Attempts::up_to_five));
  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error().kind(), ApiError::Kind::Network);
  EXPECT_THAT(outcome.error().to_string(), ::testing::StartsWith("transport: "));
}

TEST_F(SendLoopTest, ABodyThatBreaksOffIsAskedForAgainOnlyByAGetWithAttemptsLeft) {
  const auto cut = [](std::string body) {
    // The connection ends after five body bytes, so the call has its status 200 but no complete
    // body.
    return Reply{.status = 200, .body = std::move(body), .drop_after = 5};
  };
  firm.script("GET", "/v1/page", cut(R"({"page":"cut"})"));
  firm.script("GET", "/v1/page", Reply::json(200, R"({"page":"whole"})"));
  firm.always("GET", "/v1/always-cut", cut(R"({"page":"cut"})"));
  firm.always("POST", "/v1/made", cut(R"({"made":"cut"})"));
  // Four bytes every 50 ms make about 80 a second, well under the limit of 1024, while data never
  // quite stops coming.
  const auto trickle = [](std::size_t, std::size_t length) {
    std::this_thread::sleep_for(50ms);
    return std::string(std::min<std::size_t>(length, 4), 't');
  };
  firm.always("GET", "/v1/trickle", Reply{.status = 200, .generate = trickle, .generated_size = 1'000'000});
  const base::http::LowSpeedLimit limit{.bytes_per_second = 1024, .period = 1s};

  const auto retried = send(Method::get, "/page");
  ASSERT_TRUE(retried.has_value()) << retried.error().to_string();
  EXPECT_FALSE(retried->body_failure);
  EXPECT_EQ(retried->body, R"({"page":"whole"})");
  EXPECT_EQ(sent("/v1/page"), 2u);

  // When the attempts run out the reply is still returned as a value, with body_failure set, so a
  // caller must look at that field before using the body.
  const auto exhausted = send(Method::get, "/always-cut");
  ASSERT_TRUE(exhausted.has_value()) << exhausted.error().to_string();
  EXPECT_TRUE(exhausted->body_failure);
  EXPECT_EQ(sent("/v1/always-cut"), 5u);

  const auto once = send(Method::get, "/always-cut", Attempts::once);
  ASSERT_TRUE(once.has_value()) << once.error().to_string();
  EXPECT_TRUE(once->body_failure);
  // Five requests from the call before and one from this.
  EXPECT_EQ(sent("/v1/always-cut"), 6u);

  const auto posted = send(Method::post, "/made");
  ASSERT_TRUE(posted.has_value()) << posted.error().to_string();
  EXPECT_TRUE(posted->body_failure);
  EXPECT_EQ(firm.requests_for("POST", "/v1/made").size(), 1u) << "what a POST did is not done twice";

  const auto slow = testing::run_on_runtime(transport.send_with(
      [t = transport, limit] { return t.request(Method::get, "/trickle").low_speed_limit(limit); },
      Attempts::up_to_five));
  ASSERT_TRUE(slow.has_value()) << slow.error().to_string();
  ASSERT_TRUE(slow->body_failure);
  // Being too slow is not retried, even for a GET with four attempts left.
  EXPECT_EQ(slow->body_failure->kind, base::http::Failure::Kind::too_slow);
  EXPECT_EQ(sent("/v1/trickle"), 1u) << "a peer that trickled once will again";
}

// The code in the 401 body is looked at before a refresh is considered: the hook would answer true
// but is not asked.
TEST_F(SendLoopTest, ARevokedDeviceEndsTheCallWithoutARefresh) {
  install_hook(true);
  firm.always("GET", "/v1/me", Reply::json(401, R"({"code":"device_revoked","title":"gone"})"));

  const auto outcome = send(Method::get, "/me");

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), ApiError::device_revoked());
  EXPECT_EQ(hook_calls, 0);
  EXPECT_EQ(sent(), 1u);
}

// The title is trimmed and becomes the error's words; without one the error takes its default
// form.
TEST_F(SendLoopTest, AMissingRegistrationCarriesTheProblemWordsWhenThereAreAny) {
  install_hook(true);
  firm.always("GET", "/v1/with-words", Reply::json(401, R"({"code":"device_required","title":"  Register this Mac  "})"));
  firm.always("GET", "/v1/bare", Reply::json(401, R"({"code":"device_required"})"));

  EXPECT_EQ(send(Method::get, "/with-words").error(), ApiError::not_registered("Register this Mac"));
  EXPECT_EQ(send(Method::get, "/bare").error(), ApiError::not_registered());
  EXPECT_EQ(hook_calls, 0);
}

TEST_F(SendLoopTest, ATokenChangedMeanwhileIsTriedAtOnceWithoutTheHook) {
  install_hook(true);
  // A copy of the transport shares its token with the original, which is how the handler reaches
  // the call in progress.
  const Transport shared = transport;
  // The token changes before the 401 goes out, so when the loop reads the reply the current token
  // differs from the one it sent. That alone earns a new attempt, beyond the one that
  // Attempts::once allows.
  firm.handle("GET", "/v1/me", [shared](const RecordedRequest& request) {
    if (request.header("Authorization") == "Bearer tok-2") return Reply::json(200, R"({"ok":true})");
    shared.set_access_token("tok-2");  // another task signed in while this request was out
    return Reply::json(401, "{}");
  });

  const auto outcome = send(Method::get, "/me", Attempts::once);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(hook_calls, 0);
  const auto requests = firm.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer tok-2");
}

TEST_F(SendLoopTest, ASuccessfulRefreshEarnsOneMoreAttemptEvenForAOneAttemptCall) {
  // The hook's answer carries no token. It has to store the new one before it answers true, as the
  // second request takes whatever token is then set.
  install_hook(true, [this] { transport.set_access_token("fresh"); });
  firm.script("GET", "/v1/me", Reply::json(401, "{}"));
  firm.script("GET", "/v1/me", Reply::json(200, R"({"id":"u1"})"));

  const auto outcome = send(Method::get, "/me", Attempts::once);

  ASSERT_TRUE(outcome.has_value()) << outcome.error().to_string();
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(firm.requests().at(1).header("Authorization"), "Bearer fresh");
}

// A call gets one refresh at most: the hook would say true again, but the 401 to the second
// request ends the call.
TEST_F(SendLoopTest, ASecond401AfterARefreshIsUnauthenticatedWithoutAskingAgain) {
  install_hook(true, [this] { transport.set_access_token("fresh"); });
  firm.always("GET", "/v1/me", Reply::json(401, "{}"));

  const auto outcome = send(Method::get, "/me", Attempts::once);

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), ApiError::unauthenticated());
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(sent(), 2u);
}

TEST_F(SendLoopTest, ARefusedOrMissingRefreshIsUnauthenticated) {
  firm.always("GET", "/v1/me", Reply::json(401, "{}"));

  EXPECT_EQ(send(Method::get, "/me").error(), ApiError::unauthenticated());
  install_hook(false);
  EXPECT_EQ(send(Method::get, "/me").error(), ApiError::unauthenticated());

  // The first call had no hook to ask and the second got false. Neither sent its request again,
  // which makes one hook call and two requests.
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(sent(), 2u);
}

// With no token the request goes out without an Authorization header, and the 401 still leads to
// the hook rather than straight to unauthenticated.
TEST_F(SendLoopTest, A401WhileNoTokenIsSetAsksTheHook) {
  transport.set_access_token(std::nullopt);
  install_hook(true, [this] { transport.set_access_token("first"); });
  firm.script("GET", "/v1/me", Reply::json(401, "{}"));
  firm.script("GET", "/v1/me", Reply::json(200, "{}"));

  const auto outcome = send(Method::get, "/me");

  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(hook_calls, 1);
  EXPECT_EQ(firm.requests().at(0).header("Authorization"), std::nullopt);
  EXPECT_EQ(firm.requests().at(1).header("Authorization"), "Bearer first");
}

// The 401 uses up the first of the five attempts, leaving four for the 502s. The hook answers true
// without changing the token, so the attempt after it does not depend on a new one.
TEST_F(SendLoopTest, TheAttemptAfterA401CountsTowardTheFive) {
  install_hook(true);
  firm.script("GET", "/v1/me", Reply::json(401, "{}"));
  firm.always("GET", "/v1/me", Reply{.status = 502, .body = "bad gateway"});

  const auto outcome = send(Method::get, "/me");

  ASSERT_FALSE(outcome.has_value());
  EXPECT_EQ(outcome.error(), ApiError::http(502, "bad gateway"));
  EXPECT_EQ(sent(), 5u);
}

struct Named {
  std::string name;
};
// Found by argument-dependent lookup through the Named in std::type_identity, so it must stay in
// the same namespace as Named.
inline auto json_fields(std::type_identity<Named>) { return base::JsonFields<Named>().required("name", &Named::name); }

TEST_F(SendLoopTest, SendJsonDecodesASuccessStrictlyAndNamesTheUrlWhenItCannot) {
  struct Case {
    std::string path;
    Reply reply;
    bool decodes;
  };
  // Unknown keys are allowed, but a repeated key, text after the object, a missing name, a name
  // that is no string and an empty body all fail to decode. The failure is a network error
  // carrying the full URL, although the status was a success.
  const std::vector<Case> cases = {
      {"/ok", Reply::json(200, R"({"name":"Ada","extra":[1]})"), true},
      {"/empty", Reply{.status = 204}, false},
      {"/twice", Reply::json(200, R"({"name":"a","name":"b"})"), false},
      {"/trailing", Reply::json(200, R"({"name":"a"} {})"), false},
      {"/missing", Reply::json(200, R"({"title":"a"})"), false},
      {"/wrong-type", Reply::json(200, R"({"name":1})"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    firm.always("GET", "/v1" + c.path, c.reply);
    const auto decoded = testing::run_on_runtime(
        transport.send_json<Named>([t = transport, path = c.path] { return t.request(Method::get, path); }));
    if (c.decodes) {
      ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
      EXPECT_EQ(decoded->name, "Ada");
    } else {
      ASSERT_FALSE(decoded.has_value());
      EXPECT_EQ(decoded.error(),
                ApiError::network("error decoding response body for url (" + firm.base_url() + "/v1" + c.path + ")"));
    }
  }
}

TEST_F(SendLoopTest, ABodyCutShortIsANetworkErrorForJsonAndAnEmptyBodyForAnError) {
  firm.always("GET", "/v1/cut", Reply{.status = 200, .body = R"({"name":"a very long name indeed"})", .drop_after = 5});
  // For an error status the three bytes that did arrive are thrown away: the result is a 404 with
  // an empty text and not a network error, so the status is kept.
  firm.always("GET", "/v1/cut-error", Reply{.status = 404, .body = "not found at all", .drop_after = 3});

  const auto cut = testing::run_on_runtime(
      transport.send_json_once<Named>([t = transport] { return t.request(Method::get, "/cut"); }));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().kind(), ApiError::Kind::Network);

  EXPECT_EQ(send(Method::get, "/cut-error").error(), ApiError::http(404, ""));
}

}  // namespace
}  // namespace tq::api

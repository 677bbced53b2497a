// How often the timer and assistant operations try: a request that starts, commands or creates
// something carries no idempotency key and is sent once; reads and updates retry as the send
// loop does.

#include <gtest/gtest.h>

#include <functional>

#include <tq/ffi.hpp>

#include "tq_core_service_fixture.hpp"

namespace {

using tq::testing::Reply;

// Used both as an id argument and in the expected conversation path, so the route that is counted
// and the id that is passed cannot drift apart.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

class TqCoreAttemptsTest : public tq::testing::TqCoreServiceFixture {
 protected:
  // Runs `call` while the route answers 503 with Retry-After 0, and counts what reached it.
  std::size_t attempts(const std::string& method, const std::string& path, const std::function<bool()>& call) {
    // A Retry-After of 0 asks for no wait, so five attempts finish quickly. The reply is set with
    // always, so no later attempt can succeed and cut the count short.
    firm_.always(method, path, Reply{.status = 503, .headers = {{"Retry-After", "0"}}});
    // The call blocks on its future, so by the time it returns its last attempt has been recorded
    // and the count below is final.
    EXPECT_FALSE(call()) << method << " " << path;
    const auto count = firm_.requests_for(method, path).size();
    // The record must start empty for each case: two cases share POST /time-entries/timer/start,
    // and the second would otherwise count the first one's request too.
    firm_.reset();
    return count;
  }
};

TEST_F(TqCoreAttemptsTest, CreatingRequestsAreSentOnceAndReadsUpToFiveTimes) {
  auto& core = *core_;
  // The attempts field is the expected number of requests, with the first send included.
  struct Case {
    std::string method, path;
    std::function<bool()> call;
    std::size_t attempts;
  };
  // Each POST here expects 1 and each GET, PATCH and PUT expects 5. The timer commands use their
  // _id forms because the helper sets up only the counted route, while timer_stop() without an id
  // first needs an answer from GET /time-entries/timer.
  const std::vector<Case> cases{
      {"POST", "/time-entries/timer/start", [&] { return bool(core.timer_start(std::nullopt).get()); }, 1},
      {"POST", "/time-entries/timer/start",
       [&] { return bool(core.timer_start_with("a", {}, {}, {}, {}).get()); }, 1},
      {"POST", "/time-entries/timer/pause", [&] { return bool(core.timer_pause_id("te-1").get()); }, 1},
      {"POST", "/time-entries/timer/resume", [&] { return bool(core.timer_resume_id("te-1").get()); }, 1},
      {"POST", "/time-entries/timer/stop", [&] { return bool(core.timer_stop_id("te-1").get()); }, 1},
      {"POST", "/time-entries",
       [&] { return bool(core.time_entry_create_manual({.duration_seconds = 1, .date = "2026-01-02"}).get()); }, 1},
      {"POST", "/assistant/ask", [&] { return bool(core.assistant_ask("q", {}, std::nullopt).get()); }, 1},
      {"POST", "/assistant/act", [&] { return bool(core.assistant_act("v", "{}", kUuid, "assistant-chat").get()); }, 1},
      {"POST", "/assistant/conversations/turns",
       [&] { return bool(core.assistant_record_turn(std::nullopt, "q", "a", kUuid).get()); }, 1},
      {"GET", "/time-entries/timer", [&] { return bool(core.timer_state().get()); }, 5},
      {"GET", "/time-entries/timers", [&] { return bool(core.active_timers().get()); }, 5},
      {"GET", "/time-entries/timer/access", [&] { return bool(core.timer_access().get()); }, 5},
      {"GET", "/accounts/a-1", [&] { return bool(core.account_name("a-1").get()); }, 5},
      {"PATCH", "/time-entries/te-1",
       [&] { return bool(core.timer_update_entry("te-1", {.billable = true}).get()); }, 5},
      {"PUT", "/time-entries/te-1/links", [&] { return bool(core.timer_set_job_links("te-1", {"j"}).get()); }, 5},
      {"GET", "/assistant/conversations", [&] { return bool(core.assistant_conversations(5).get()); }, 5},
      {"GET", std::string("/assistant/conversations/") + kUuid,
       [&] { return bool(core.assistant_conversation(kUuid).get()); }, 5},
  };
  for (const auto& c : cases) EXPECT_EQ(attempts(c.method, c.path, c.call), c.attempts) << c.method << " " << c.path;
}

TEST_F(TqCoreAttemptsTest, ACommandOnTheCurrentTimerRetriesItsLookupButNotItsCommand) {
  const std::string timer = R"({"timer":{"id":"te-1","state":"paused","durationSeconds":5}})";
  // The replies are used up in the order they are scripted: 503, then 502, then the timer. The
  // lookup therefore succeeds on its third attempt, which is the count of 3 checked below.
  firm_.script("GET", "/time-entries/timer", Reply{.status = 503, .headers = {{"Retry-After", "0"}}});
  firm_.script("GET", "/time-entries/timer", Reply{.status = 502});
  firm_.script("GET", "/time-entries/timer", Reply::json(200, timer));
  // The command keeps failing, so a wrongly repeated stop would show up as a second recorded
  // request.
  firm_.always("POST", "/time-entries/timer/stop", Reply{.status = 503, .headers = {{"Retry-After", "0"}}});

  // Nothing follows the colon because the 503 reply has no body.
  EXPECT_EQ(core_->timer_stop().get().error(), tq::FfiError::failed("http 503: "));
  EXPECT_EQ(firm_.requests_for("GET", "/time-entries/timer").size(), 3u);
  const auto stops = firm_.requests_for("POST", "/time-entries/timer/stop");
  ASSERT_EQ(stops.size(), 1u);
  // The id was never passed in by the test, so te-1 here can only have come from the third lookup
  // reply.
  EXPECT_EQ(stops[0].body, R"({"timeEntryId":"te-1"})");
}

}  // namespace

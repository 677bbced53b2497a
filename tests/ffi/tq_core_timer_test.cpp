// The exported timer operations against the fake firm's time tracking.

#include <gtest/gtest.h>

#include <filesystem>

#include <tq/ffi.hpp>

#include "tq/testing/fake_timers.hpp"
#include "tq_core_service_fixture.hpp"

namespace {

using tq::FfiError;
using tq::TimerEntryResult;
using tq::TimerResult;
using tq::testing::FakeAccount;
using tq::testing::FakeTimeEntry;
using tq::testing::FakeTimerAccess;
using tq::testing::Reply;

// The timer operations run here against a fake time-tracking service with a clock that the test
// moves by hand, so elapsed times and start times are exact. Commands come in two kinds: those on
// the current timer first ask the service which one it is and then send its id, while those by id
// send the given id directly. Tests about reading replace the fake's answer on a route with a
// fixed reply, and the others let the fake carry its state from call to call.
class TqCoreTimerTest : public tq::testing::TqCoreServiceFixture {
 protected:
  tq::testing::FakeTimers timers_{firm_, ""};
};

TEST_F(TqCoreTimerTest, TheCurrentTimerIsReadAsTheServiceSentIt) {
  struct Case {
    std::string reply;
    TimerResult expected;
  };
  // Stops right after the durationSeconds key, so the case that uses it has to supply the colon
  // and the value.
  const std::string running = R"("id":"te-1","state":"running","durationSeconds")";
  // A null timer and a missing key both mean that no timer is open. Only the exact word "running"
  // counts as running: "Running" and "running " with a space do not. The seconds are passed on
  // even when negative, and a timer sent as an array is read by position, with the label in sixth
  // place.
  for (const auto& c : {
           Case{R"({"timer":null})", TimerResult{}},
           Case{R"({"other":1})", TimerResult{}},
           Case{"{\"timer\":{" + running + R"(:0,"startedAt":"t0","description":"  two words  ","extra":{"a":[]}}})",
                TimerResult{true, 0, "t0", "te-1", "  two words  "}},
           Case{R"({"timer":{"id":"te-2","state":"paused","durationSeconds":3600,"description":null}})",
                TimerResult{false, 3600, std::nullopt, "te-2", std::nullopt}},
           Case{R"({"timer":{"id":"te-3","state":"Running","durationSeconds":-5}})",
                TimerResult{false, -5, std::nullopt, "te-3", std::nullopt}},
           Case{R"({"timer":{"id":"te-4","state":"running ","durationSeconds":1}})",
                TimerResult{false, 1, std::nullopt, "te-4", std::nullopt}},
           Case{R"({"timer":["te-5","running",7,"t5",null,"label"]})", TimerResult{true, 7, "t5", "te-5", "label"}},
       }) {
    // Replaces the standing reply of the previous round, so each case is read on its own.
    firm_.always("GET", "/time-entries/timer", Reply::json(200, c.reply));
    auto state = core_->timer_state().get();
    ASSERT_TRUE(state) << c.reply << ": " << state.error().to_string();
    EXPECT_EQ(*state, c.expected) << c.reply;
  }
}

TEST_F(TqCoreTimerTest, ATimerReplyThatDoesNotReadFailsWhole) {
  const std::string entry = R"("id":"te-1","state":"running")";
  // A missing timer is fine, but one that is present has to be complete and of the right types.
  // The cases cover an empty object, a duration that is a fraction, a string or null, a billable
  // that is not a boolean, a repeated key at either level, a null id, text after the JSON, and an
  // empty body.
  for (const auto& reply : std::vector<std::string>{
           R"({"timer":{}})",
           "{\"timer\":{" + entry + R"(,"durationSeconds":12.5}})",
           "{\"timer\":{" + entry + R"(,"durationSeconds":"12"}})",
           "{\"timer\":{" + entry + R"(,"durationSeconds":null}})",
           "{\"timer\":{" + entry + R"(,"durationSeconds":1,"billable":"yes"}})",
           "{\"timer\":{" + entry + R"(,"durationSeconds":1,"id":"te-2"}})",
           R"({"timer":{"id":null,"state":"paused","durationSeconds":1}})",
           std::string(R"({"timer":null} x)"),
           std::string(R"({"timer":null,"timer":null})"),
           std::string(),
       }) {
    firm_.always("GET", "/time-entries/timer", Reply::json(200, reply));
    auto state = core_->timer_state().get();
    ASSERT_FALSE(state) << reply;
    // The error names the address and not the cause, so the host gets the same words for all of
    // these replies.
    EXPECT_EQ(state.error(), undecodable("/time-entries/timer")) << reply;
  }
}

TEST_F(TqCoreTimerTest, TimersRunPauseAndStopOnTheService) {
  auto first = core_->timer_start(std::string("job-9")).get();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->running);
  // The fake's clock moves only when told to, so the first timer has run for exactly 90 seconds
  // when the second one starts.
  timers_.advance(90);

  auto second = core_->timer_start_with("acct-1", "svc-1", " Quarterly close ", std::nullopt, true).get();
  ASSERT_TRUE(second) << second.error().to_string();
  // The start time is those 90 seconds after 09:00:00. The description was trimmed on the way out.
  // No category was given, so "client" is the service's choice; the first timer, started without
  // an account, has "admin" below.
  EXPECT_EQ(*second, (TimerEntryResult{.id = "te-2", .running = true, .started_at = "2026-01-01T09:01:30Z",
                                       .account_id = "acct-1", .description = "Quarterly close",
                                       .service_id = "svc-1", .billable = true, .category = "client"}));

  // The service paused the first timer when the second started; running ones come first.
  auto open = core_->active_timers().get();
  ASSERT_TRUE(open) << open.error().to_string();
  ASSERT_EQ(open->size(), 2u);
  EXPECT_EQ((*open)[0].id, "te-2");
  EXPECT_EQ((*open)[1], (TimerEntryResult{.id = "te-1", .elapsed_secs = 90, .category = "admin"}));

  // Only te-2 is running now, so these 30 seconds are its whole elapsed time, and te-1 stays at
  // 90.
  timers_.advance(30);
  auto paused = core_->timer_pause().get();
  ASSERT_TRUE(paused) << paused.error().to_string();
  // A paused timer has no start time, so the host has to show the elapsed seconds as they are
  // instead of counting on from a start.
  EXPECT_EQ(*paused, (TimerResult{false, 30, std::nullopt, "te-2", "Quarterly close"}));

  // A paused current timer is sent the command just as a running one.
  auto resumed = core_->timer_resume().get();
  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_TRUE(resumed->running);
  // timer_resume was given no id. The one in the body comes from looking up the current timer
  // first.
  EXPECT_EQ(bodies("POST", "/time-entries/timer/resume"), std::vector<std::string>{R"({"timeEntryId":"te-2"})"});

  // Stopping te-1 by id leaves te-2 as the current timer, which is why the plain stop that follows
  // ends te-2.
  auto stopped = core_->timer_stop_id("te-1").get();
  ASSERT_TRUE(stopped) << stopped.error().to_string();
  EXPECT_EQ(timers_.entry("te-1")->state, "stopped");
  EXPECT_EQ(core_->timer_stop().get().value().entry_id, "te-2");
  EXPECT_EQ(core_->active_timers().get().value(), std::vector<TimerEntryResult>{});
  // With both timers stopped, the state is the same empty result as for a reply that says null.
  EXPECT_EQ(core_->timer_state().get().value(), TimerResult{});
}

TEST_F(TqCoreTimerTest, AStartSendsOnlyWhatIsGiven) {
  ASSERT_TRUE(core_->timer_start(std::string("job-1")).get());
  ASSERT_TRUE(core_->timer_start(std::nullopt).get());
  // The job id leaves no trace in the request: a start with a job and a start without one both
  // send an empty object.
  EXPECT_EQ(bodies("POST", "/time-entries/timer/start"), (std::vector<std::string>{"{}", "{}"}));

  using Text = std::optional<std::string>;
  struct Case {
    Text account, service, description, category;
    std::optional<bool> billable;
    std::string body;
  };
  // The description is trimmed, including the wide space U+3000, and dropped when nothing remains.
  // The account is not treated that way: an empty string is sent as it is. A false billable is
  // sent too, since only an unset one is left out.
  for (const auto& c : {
           Case{{}, {}, " \t fix the books \u3000", {}, {}, R"({"description":"fix the books"})"},
           Case{{}, {}, "  \n ", {}, {}, "{}"},
           Case{{}, {}, "", {}, {}, "{}"},
           Case{"", {}, {}, {}, false, R"({"accountId":"","billable":false})"},
           Case{"a", "s", "d", "admin", true,
                R"({"accountId":"a","billable":true,"category":"admin","description":"d","serviceId":"s"})"},
       }) {
    ASSERT_TRUE(core_->timer_start_with(c.account, c.service, c.description, c.category, c.billable).get());
    EXPECT_EQ(firm_.requests().back().body, c.body);
  }
}

TEST_F(TqCoreTimerTest, ACommandOnTheCurrentTimerNeedsOne) {
  for (auto command : {&tq::TqCore::timer_pause, &tq::TqCore::timer_resume, &tq::TqCore::timer_stop}) {
    // The outer parentheses are needed because a call binds tighter than ".*", and the pointer is
    // dereferenced first because shared_ptr has no "->*".
    EXPECT_EQ(((*core_).*command)().get().error(), FfiError::failed("transport: no running timer to act on"));
  }
  // Three commands made three lookups and nothing else: without a current timer there is no id to
  // send, so each ends before its POST.
  ASSERT_EQ(firm_.requests().size(), 3u);
  for (const auto& request : firm_.requests()) EXPECT_EQ(request.method, "GET");
}

TEST_F(TqCoreTimerTest, CommandsByIdSendTheIdAsGivenWithoutALookup) {
  // The commands below run in the order pause, resume, stop, so each one finds the entry in a
  // state it can act on.
  timers_.add_entry(FakeTimeEntry{.id = "te-7", .state = "running"});
  struct Case {
    std::future<tq::Result<TimerEntryResult>> (tq::TqCore::*command)(std::string);
    std::string path;
  };
  for (const auto& c : {Case{&tq::TqCore::timer_pause_id, "/time-entries/timer/pause"},
                        Case{&tq::TqCore::timer_resume_id, "/time-entries/timer/resume"},
                        Case{&tq::TqCore::timer_stop_id, "/time-entries/timer/stop"}}) {
    auto acted = ((*core_).*c.command)("te-7").get();
    ASSERT_TRUE(acted) << c.path << ": " << acted.error().to_string();
    EXPECT_EQ(acted->id, "te-7");
    EXPECT_EQ(bodies("POST", c.path), std::vector<std::string>{R"({"timeEntryId":"te-7"})"});
  }
  EXPECT_EQ(core_->timer_stop_id("").get().error().kind(), FfiError::Kind::Rejected);  // the model knows no ""
  // The empty id went out unchanged and was refused by the service. Unlike the ids that become
  // part of a path, this one travels in the body and is not checked first.
  EXPECT_EQ(bodies("POST", "/time-entries/timer/stop").back(), R"({"timeEntryId":""})");
  // None of the commands by id asked for the current timer, so they also work on an entry that is
  // not the current one.
  EXPECT_TRUE(firm_.requests_for("GET", "/time-entries/timer").empty());
}

TEST_F(TqCoreTimerTest, OpenTimersListRunningOnesFirstInTheServicesOrder) {
  const auto entry = [](std::string id, std::string state) {
    return R"({"id":")" + id + R"(","state":")" + state + R"(","durationSeconds":1})";
  };
  struct Case {
    std::string timers;
    std::vector<std::string> ids;
  };
  // Running timers move to the front and otherwise the order stays: A paused, B running, C paused
  // becomes B, A, C. "Running" with a capital does not count, so the third list is unchanged. That
  // list also shows that stopped entries and repeated ids are not filtered out.
  for (const auto& c : {
           Case{entry("A", "paused") + "," + entry("B", "running") + "," + entry("C", "paused"), {"B", "A", "C"}},
           Case{entry("A", "running") + "," + entry("B", "paused") + "," + entry("C", "running"), {"A", "C", "B"}},
           Case{entry("A", "stopped") + "," + entry("B", "Running") + "," + entry("A", "paused"), {"A", "B", "A"}},
           Case{"", {}},
       }) {
    firm_.always("GET", "/time-entries/timers", Reply::json(200, R"({"timers":[)" + c.timers + "]}"));
    auto open = core_->active_timers().get();
    ASSERT_TRUE(open) << c.timers << ": " << open.error().to_string();
    std::vector<std::string> ids;
    for (const auto& timer : *open) ids.push_back(timer.id);
    EXPECT_EQ(ids, c.ids) << c.timers;
  }
  // A reply without the key is an empty list, whereas a null list, the first case below, is an
  // error.
  firm_.always("GET", "/time-entries/timers", Reply::json(200, "{}"));
  EXPECT_EQ(core_->active_timers().get().value(), std::vector<TimerEntryResult>{});

  // In the second case a complete A is followed by a B without a duration, and the whole list is
  // lost. The host does not get a shortened list that looks complete.
  for (const std::string& bad : {std::string(R"({"timers":null})"),
                                 R"({"timers":[)" + entry("A", "running") + R"(,{"id":"B","state":"paused"}]})",
                                 std::string(R"({"timers":[{"id":"A","durationSeconds":1}]})")}) {
    firm_.always("GET", "/time-entries/timers", Reply::json(200, bad));
    EXPECT_EQ(core_->active_timers().get().error(), undecodable("/time-entries/timers")) << bad;
  }
}

TEST_F(TqCoreTimerTest, AccessPassesTheServicesSentenceThrough) {
  timers_.set_access(FakeTimerAccess{.allowed = false, .reason = "outside_hours", .message = " Timers start at 8. "});
  // The message keeps its outer spaces, so any tidying for display is left to the host.
  EXPECT_EQ(core_->timer_access().get().value(),
            (tq::TimerAccessResult{false, "outside_hours", " Timers start at 8. "}));
  timers_.set_access(FakeTimerAccess{});
  EXPECT_EQ(core_->timer_access().get().value(), (tq::TimerAccessResult{true, std::nullopt, std::nullopt}));

  // The answer has to be a real boolean. A missing or null "allowed" is an error rather than a no,
  // and so is a "reason" of the wrong type even when access is allowed.
  for (const std::string bad : {R"({"message":"m"})", R"({"allowed":"false"})", R"({"allowed":null})",
                                 R"({"allowed":true,"reason":1})"}) {
    firm_.always("GET", "/time-entries/timer/access", Reply::json(200, bad));
    EXPECT_EQ(core_->timer_access().get().error(), undecodable("/time-entries/timer/access")) << bad;
  }
}

TEST_F(TqCoreTimerTest, TheClientsNameIsItsFirstNameThatIsNotBlank) {
  struct Case {
    std::string reply;
    std::optional<std::string> name;
  };
  // Blankness decides which name is used but does not change it: "  Acme  " comes back with its
  // spaces. The escapes sit in raw strings, so they are decoded by the JSON reader, and the
  // no-break space counts as blank. When both names are blank or absent, the call succeeds without
  // a name.
  for (const auto& c : {
           Case{R"({"displayName":" \u00a0 ","name":"Acme Ltd"})", "Acme Ltd"},
           Case{R"({"displayName":"  Acme  ","name":"Acme Ltd"})", "  Acme  "},
           Case{R"({"displayName":null,"name":" Bo "})", " Bo "},
           Case{R"({"displayName":"","name":"\t"})", std::nullopt},
           Case{R"({"id":"a-1"})", std::nullopt},
       }) {
    firm_.always("GET", "/accounts/a-1", Reply::json(200, c.reply));
    auto name = core_->account_name("a-1").get();
    ASSERT_TRUE(name) << c.reply << ": " << name.error().to_string();
    EXPECT_EQ(*name, c.name) << c.reply;
  }
  firm_.always("GET", "/accounts/a-1", Reply::json(200, R"({"name":"A","name":"B"})"));
  EXPECT_EQ(core_->account_name("a-1").get().error(), undecodable("/accounts/a-1"));
}

TEST_F(TqCoreTimerTest, AClientIdStaysOneSegmentOfThePath) {
  timers_.add_account(FakeAccount{.id = "a/b?c#d e", .name = "Slashed"});
  EXPECT_EQ(core_->account_name("a/b?c#d e").get().value(), "Slashed");
  // In a path a space becomes %20, not the "+" used in a query. The slash, question mark and hash
  // are encoded as well, or they would end the segment or the path early.
  EXPECT_EQ(firm_.requests().back().target, "/accounts/a%2Fb%3Fc%23d%20e");

  const std::string missing = R"({"code":"not_found","title":"no such account"})";
  // An unknown account is reported with the status and the service's body, so the host gets the
  // raw JSON here and not a finished sentence.
  EXPECT_EQ(core_->account_name("a-2").get().error(), FfiError::rejected("http 404: " + missing));
  const auto requests = firm_.requests().size();
  EXPECT_EQ(core_->account_name("..").get().error(), FfiError::rejected("The account id is not valid."));
  EXPECT_EQ(firm_.requests().size(), requests);
}

TEST_F(TqCoreTimerTest, ARevokedDeviceIsWipedBeforeTheCommandsErrorArrives) {
  // The stop first looks up the current timer, so one has to be running. Without it the call would
  // end before the POST that is answered with the revocation.
  timers_.add_entry(FakeTimeEntry{.id = "te-1", .state = "running"});
  firm_.script("POST", "/time-entries/timer/stop", Reply::json(401, R"({"code":"device_revoked"})"));

  EXPECT_EQ(core_->timer_stop().get().error(), FfiError::device_revoked());
  // This is checked straight after get() with no waiting, so the file has to be gone before the
  // future delivers the error. A host that reacts to the error at once then finds no stale
  // registration.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("device.json")));
}

}  // namespace

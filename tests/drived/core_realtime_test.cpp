// Realtime delivery against the real Socket.IO server: the events of a link reach the listener
// as their JSON, in order, on a thread of the core's own; quiet links are probed; lost and
// refused links are replaced after a back-off; stops are never lost.

#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "parts/core_parts.hpp"
#include "session/device_file.hpp"
#include "store_testing.hpp"
#include "tq/api/realtime/realtime_client.hpp"
#include "tq/base/runtime.hpp"
#include "tq/drived/conversations.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/realtime.hpp"
#include "tq/drived/session.hpp"
#include "tq/api/token_store.hpp"
#include "tq/testing/log_capture.hpp"
#include "tq/testing/oidc_provider.hpp"
#include "tq/testing/realtime_server.hpp"
#include "tq/testing/run_on_runtime.hpp"
#include "tq/testing/test_ca.hpp"

namespace tq::drived {
namespace {

using namespace std::chrono_literals;
using tq::testing::RealtimeServer;

// What the listener was given, and on which threads.
class RecordingSink : public EventSink {
 public:
  // The callback runs before the lock is taken, so one that sleeps or waits does not block a test
  // reading the sink. An event is recorded only once its callback has returned.
  void on_event(std::string json) override {
    if (on_each_) on_each_(json);
    std::scoped_lock lock(mutex_);
    events_.push_back(std::move(json));
    // Once set, the flag stays set, so a single delivery on the runtime's thread is enough to
    // show.
    on_runtime_thread_ = on_runtime_thread_ || base::Runtime::instance().on_runtime_thread();
    arrived_.notify_all();
  }

  // The next event not yet taken; throws when none comes within `limit`.
  std::string next(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    // The predicate is checked before waiting, so an event that came earlier is returned at once,
    // and a spurious wake-up does not end the wait.
    if (!arrived_.wait_for(lock, limit, [&] { return taken_ < events_.size(); })) {
      throw std::runtime_error("no event reached the listener in time");
    }
    return events_[taken_++];
  }

  // Whether an event not yet taken arrives within `limit`.
  bool more_within(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Only looks: the event is not taken, so a later next() still returns it.
    return arrived_.wait_for(lock, limit, [&] { return taken_ < events_.size(); });
  }

  bool called_on_runtime_thread() {
    std::scoped_lock lock(mutex_);
    return on_runtime_thread_;
  }

  // Runs before each event is recorded, on the delivering thread.
  void on_each(std::function<void(const std::string&)> call) { on_each_ = std::move(call); }

 private:
  std::function<void(const std::string&)> on_each_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
  // Index of the first event not yet taken. It never passes the size of events_, which keeps the
  // events already taken.
  std::size_t taken_ = 0;
  bool on_runtime_thread_ = false;
};

// The event's name, for events whose "at" is the core's own clock.
std::string event_name(const std::string& json) {
  // Anchored at the start, so "event" must be the first key: {"event":"rt.connected","at":"X"}
  // gives rt.connected. Text of another shape comes back whole, which makes a failed comparison
  // show what arrived.
  static const std::regex name(R"re(^\{"event":"([^"]*)")re");
  std::smatch match;
  return std::regex_search(json, match, name) ? match[1].str() : json;
}

// Runs a core against a realtime server of its own for each test, with a recording sink as
// listener. A test sets its limits and server commands, makes the core, then starts delivery; it
// follows the link through the server's lines and the events through the sink.
class CoreRealtimeTest : public ::testing::Test {
 protected:
  // The variables are read by threads this program starts later: set before any.
  static void SetUpTestSuite() {
    tq::testing::trust_test_ca();
    tq::testing::use_test_browser();
  }

  void SetUp() override { server_ = std::make_unique<RealtimeServer>(); }

  // A running supervisor holds its core: shutting it down ends the run, as the exported
  // core's release does.
  void TearDown() override {
    if (core_) core_->shut_down();
    core_.reset();
    // The server goes after the core, so it is still there while the core closes its link.
    server_.reset();
    // Stored credentials outlast a test, and the scope is shared by the whole suite, so a token
    // left here would change how the next test's refresh behaves.
    api::delete_in(kScope);
  }

  static inline const api::CredentialScope kScope{"tq.core-realtime-test", "refresh", std::nullopt};

  // Builds a core that has a device id and an access token but has not started delivery. Without
  // an issuer the realtime server's own address is used, which offers no sign-in, so a refresh
  // there cannot succeed. The timing and queue limits are handed over here; changing them
  // afterwards does not reach this core.
  Core& make_core(RealtimeTiming timing = quick_timing(), std::string issuer = {}) {
    save_device_id(dir_.path(), "dev-1");
    CoreSettings settings;
    // Keeps the transport's own retries of a failed request short, so that they hardly add to the
    // reconnect waits under test.
    settings.transport.retry.backoff_base = 1ms;
    settings.transport.retry.backoff_ceiling = 1ms;
    settings.realtime = timing;
    settings.realtime_queue = queue_limits_;
    api::Config config{.api_base_url = server_->base_url() + "///",
                       .oidc_issuer = issuer.empty() ? server_->base_url() : issuer,
                       .oidc_client_id = tq::testing::OidcProviderOptions{}.client_id,
                       .data_dir = dir_.path(),
                       .credential_scope = kScope,
                       .firm_rule = std::nullopt,
                       .product_name = std::nullopt};
    auto core = Core::create(std::move(config), settings);
    // EXPECT is used because ASSERT returns without a value, which a function returning a
    // reference does not allow.
    EXPECT_TRUE(core) << core.error().message;
    core_ = *core;
    core_->parts().transport.set_access_token("access-1");
    core_->realtime().set_event_listener(sink_);
    return *core_;
  }

  // The waits between attempts are short, while the idle limit of 30 s keeps probes out of tests
  // that do not lower it.
  static RealtimeTiming quick_timing() {
    return RealtimeTiming{.initial_backoff = 20ms,
                          .max_backoff = 80ms,
                          .idle_limit = 30s,
                          .probe_wait = 500ms,
                          .connect_limit = 2s};
  }

  // Starts delivery and waits for the link to be confirmed.
  void start_connected(Core& core) {
    start(core);
    server_->wait_for("connected ");
    // Takes the core's own first event off the sink, so that the next one read is the test's.
    EXPECT_EQ(event_name(sink_->next()), "rt.connected");
  }

  // Makes the start call from a coroutine on the runtime. The closure holds the reference that the
  // coroutine uses, so it must outlive it; it does, because run_on_runtime waits for the end.
  static void start(Core& core) {
    auto starting = [&core]() -> Task<void> {
      core.realtime().maybe_start_events();
      co_return;
    };
    tq::testing::run_on_runtime(starting());
  }

  // Declared before the core, so the directory is removed only after the core's pointer is gone.
  syncstate::testing::TempDir dir_;
  std::unique_ptr<RealtimeServer> server_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::shared_ptr<Core> core_;
  // Read by make_core, so a test must change it before that call.
  api::RtQueueLimits queue_limits_;
};

TEST_F(CoreRealtimeTest, ForwardsEachListenedEventAsItsJsonInOrderOffTheRuntimeThread) {
  auto& core = make_core();
  start_connected(core);
  // The events are emitted before any is read, so the second loop checks their order too. The
  // reply keeps the three known fields under their new names and leaves "extra" out.
  for (const auto name : api::RealtimeClient::kForwardedEvents) {
    server_->command("emit " + std::string(name) + R"( [{"accountId":"A1","threadId":"T7","at":"X","extra":1}])");
  }
  for (const auto name : api::RealtimeClient::kForwardedEvents) {
    EXPECT_EQ(sink_->next(), R"({"event":")" + std::string(name) + R"(","account_id":"A1","thread_id":"T7","at":"X"})");
  }
  EXPECT_FALSE(sink_->called_on_runtime_thread());
}

TEST_F(CoreRealtimeTest, ReadsOnlyTheFirstValueOfATextPayloadAndDropsTheRest) {
  struct Case {
    const char* emitted;
    const char* delivered;  // nullptr: nothing reaches the listener
  };
  // The name comes from the emitted event, not from the payload's "event". In the timer case the
  // number 42 is no text, so account_id is left out; an empty threadId is kept as ""; a null "at"
  // becomes "". A payload that is no object still gives the name and an empty "at", but an empty
  // argument list gives nothing.
  const Case cases[] = {
      {R"(chat.message [{"event":"chat.thread","accountId":"A1","threadId":"T7","at":"X"}])",
       R"({"event":"chat.thread","account_id":"A1","thread_id":"T7","at":"X"})"},
      {R"(timer.state [{"accountId":42,"threadId":"","at":null}])", R"({"event":"timer.state","thread_id":"","at":""})"},
      {R"(sms.thread ["just text"])", R"({"event":"sms.thread","at":""})"},
      {R"(sms.thread [[1,2]])", R"({"event":"sms.thread","at":""})"},
      {R"(sms.thread [7])", R"({"event":"sms.thread","at":""})"},
      {R"(notify.badge [{"at":"first\n\"q\""},{"at":"second"}])", R"({"event":"notify.badge","at":"first\n\"q\""})"},
      {R"(drive.changed [{"accountId":"Ä/é","event":7}])", R"({"event":"drive.changed","account_id":"Ä/é","at":""})"},
      {R"(chat.tasks [])", nullptr},
      {R"(other.event [{"accountId":"A1"}])", nullptr},
  };
  auto& core = make_core();
  start_connected(core);
  for (const auto& tested : cases) {
    server_->command(std::string("emit ") + tested.emitted);
    // A marker after each case shows that a dropped payload left nothing behind.
    server_->command(R"(emit chat.thread [{"at":"marker"}])");
    if (tested.delivered) {
      EXPECT_EQ(sink_->next(), tested.delivered) << tested.emitted;
    }
    EXPECT_EQ(sink_->next(), R"({"event":"chat.thread","at":"marker"})") << tested.emitted;
  }
  // A binary payload must leave nothing behind, so the marker is the next event read.
  server_->command("emit-binary chat.message");
  server_->command(R"(emit chat.thread [{"at":"marker"}])");
  EXPECT_EQ(sink_->next(), R"({"event":"chat.thread","at":"marker"})");
}

TEST_F(CoreRealtimeTest, StampsItsOwnEventsWithUtcAtPlusZero) {
  auto& core = make_core();
  start(core);
  const std::string connected = sink_->next();
  // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be written +00:00; a
  // "Z" would not match.
  static const std::regex shape(
      R"(^\{"event":"rt\.connected","at":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00"\}$)");
  EXPECT_TRUE(std::regex_match(connected, shape)) << connected;
  // The ticket was asked for at the base URL without its trailing "/", the link opened at "/rt/".
  EXPECT_EQ(server_->wait_for("ticket-request"), "ticket-request 200");
}

TEST_F(CoreRealtimeTest, AnsweredProbeKeepsAQuietLinkAndUnansweredOneReplacesIt) {
  auto timing = quick_timing();
  // Well under the default of 30 s, so a quiet link is probed within the test.
  timing.idle_limit = 300ms;
  auto& core = make_core(timing);
  start_connected(core);

  EXPECT_EQ(server_->wait_for("join "), R"(join {"accountId":""})");
  // A second probe shows that an answer starts the quiet period afresh instead of ending the
  // probing.
  server_->wait_for("join ");
  EXPECT_FALSE(sink_->more_within(100ms));
  EXPECT_FALSE(server_->sees_within("left", 10ms));

  // The next probe now gets no answer, so after the probe wait of 500 ms the core gives the link
  // up and tells the listener.
  server_->command("ack off");
  EXPECT_EQ(event_name(sink_->next()), "rt.disconnected");
  server_->wait_for("left");
  // Answers are turned on again so that the replacement link can last.
  server_->command("ack on");
  server_->wait_for("connected t-2");
  EXPECT_EQ(event_name(sink_->next()), "rt.connected");
}

TEST_F(CoreRealtimeTest, ServerCloseGivesOneDisconnectedThenANewTicketAndLink) {
  auto& core = make_core();
  start_connected(core);
  server_->command("close");
  EXPECT_EQ(event_name(sink_->next()), "rt.disconnected");
  // The new link needs a ticket of its own: t-1 is not used twice.
  server_->wait_for("ticket t-2");
  server_->wait_for("connected t-2");
  EXPECT_EQ(event_name(sink_->next()), "rt.connected");
  // A repeated rt.disconnected or a second reconnect would show up in this wait.
  EXPECT_FALSE(sink_->more_within(300ms));
}

TEST_F(CoreRealtimeTest, RefusedLinksAndFailedTicketsBackOffAndReachNoListener) {
  tq::testing::LogCapture log("tq_ffi");
  server_->command("refuse on");
  auto& core = make_core();
  start(core);
  server_->wait_for("refused ticket refused");
  server_->wait_for("refused ticket refused");
  server_->command("refuse off");
  // Moves the failure one step earlier: now the ticket request fails, before any link is tried.
  server_->command("ticket 503");
  server_->wait_for("ticket-request 503");
  server_->command("ticket 200");
  server_->wait_for("connected ");
  EXPECT_EQ(event_name(sink_->next()), "rt.connected");
  EXPECT_FALSE(sink_->more_within(100ms));

  const auto failures = log.lines(spdlog::level::warn, "realtime connect failed");
  // Two refusals and one failed ticket are certain, but more attempts may fit between the
  // commands. That is why the 503 is looked for in the last line and not in the third.
  ASSERT_GE(failures.size(), 3u);
  EXPECT_NE(failures[0].find("rt connect: refused: ticket refused"), std::string::npos) << failures[0];
  EXPECT_NE(failures[0].find("failures=1"), std::string::npos) << failures[0];
  EXPECT_NE(failures[1].find("failures=2"), std::string::npos) << failures[1];
  EXPECT_NE(failures.back().find("503"), std::string::npos) << failures.back();
  // Each wait doubles up to the ceiling: 20, 40, 80, 80 ms before jitter.
  const auto waits = log.lines(spdlog::level::info, "realtime reconnecting");
  ASSERT_GE(waits.size(), 3u);
  // The bounds leave room for jitter of just under a quarter either way: 15 to 24 around 20 ms, 30
  // to 49 around 40 ms and 60 to 99 around 80 ms.
  for (const auto& [index, low, high] : {std::tuple{0, 15, 24}, {1, 30, 49}, {2, 60, 99}}) {
    const auto& line = waits[static_cast<std::size_t>(index)];
    // The offset 9 is the length of "delay_ms="; stoi then reads up to the first character that is
    // no digit.
    const int delay = std::stoi(line.substr(line.find("delay_ms=") + 9));
    EXPECT_GE(delay, low) << line;
    EXPECT_LE(delay, high) << line;
  }
}

// No refresh token is stored for this test, so a 401 means that the session is over, unlike the
// 503 above, which is tried again.
TEST_F(CoreRealtimeTest, EndedSessionSeenByTheTicketRequestEndsTheRun) {
  server_->command("ticket 401");
  auto& core = make_core();
  start(core);
  server_->wait_for("ticket-request 401");
  // Several times the longest wait of 80 ms, so a further attempt would have been seen.
  EXPECT_FALSE(server_->sees_within("ticket-request", 500ms));
  // The run has ended, so a start runs a new one.
  server_->command("ticket 200");
  core.parts().transport.set_access_token("access-2");
  start_connected(core);
}

// One stored token for the session tests; readable says whether the store is expected to give it
// back.
struct SessionThatMayStillStand {
  const char* name;
  std::string stored_token;
  bool readable;

  // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
  // raw bytes.
  friend void PrintTo(const SessionThatMayStillStand& param, std::ostream* out) { *out << param.name; }
};

class CoreRealtimeSessionTest : public CoreRealtimeTest,
                                public ::testing::WithParamInterface<SessionThatMayStillStand> {};

// Each refused ticket stays Unauthenticated: the refresh cannot reach its sign-in provider (the
// realtime server serves no discovery document), or has no token it can read to send.
TEST_P(CoreRealtimeSessionTest, AFailedRefreshWhileASessionMayBeStoredBacksOffAndTriesAgain) {
  ASSERT_TRUE(api::set_in(kScope, GetParam().stored_token));
  // Checks the premise first: if the store treated the token otherwise, the case would be testing
  // something else.
  ASSERT_EQ(api::get_in(kScope).has_value(), GetParam().readable);
  server_->command("ticket 401");
  auto& core = make_core();
  start(core);
  server_->wait_for("ticket-request 401");
  // The second request is the point: a run that took the 401 for the end of the session would have
  // stopped after the first.
  server_->wait_for("ticket-request 401");
  server_->command("ticket 200");
  server_->wait_for("connected ");
  EXPECT_EQ(event_name(sink_->next()), "rt.connected");
}

// The name becomes part of the test's name, where GoogleTest allows only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CoreRealtimeSessionTest,
    ::testing::Values(SessionThatMayStillStand{"stored", "refresh-1", true},
                      // Not UTF-8: the keychain refuses to read it back, which says nothing of
                      // whether a session is stored.
                      SessionThatMayStillStand{"keychain_cannot_be_read", "refresh-\xFF", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CoreRealtimeTest, AFloodPastTheQueuesLimitIsDroppedForOneDisconnectedAndANewLink) {
  tq::testing::LogCapture log("tq_api_ext::realtime");
  // At 10 ms an event the listener would need about 5 s for 500 events, so they pile up far past a
  // limit of 20.
  queue_limits_.events = 20;
  sink_->on_each([](const std::string&) { std::this_thread::sleep_for(10ms); });
  auto& core = make_core();
  start_connected(core);

  server_->command("flood chat.message 500 100");

  std::size_t delivered = 0;
  // Reads until the link is given up. Only flood events may come before that, and how many depends
  // on timing, so the check below asks just for fewer than 500.
  for (auto name = event_name(sink_->next()); name != "rt.disconnected"; name = event_name(sink_->next())) {
    ASSERT_EQ(name, "chat.message");
    ++delivered;
  }
  EXPECT_LT(delivered, 500u);
  server_->wait_for("left");
  server_->wait_for("connected t-2");
  EXPECT_EQ(event_name(sink_->next()), "rt.connected");
  EXPECT_FALSE(sink_->more_within(300ms));
  // The overflow is logged once for the link, not once for each dropped event.
  EXPECT_EQ(log.lines(spdlog::level::warn, "realtime events arrive faster").size(), 1u);
}

TEST_F(CoreRealtimeTest, StopDuringConnectClosesTheNewLinkUndelivered) {
  auto& core = make_core();
  server_->command("hold");
  start(core);
  server_->wait_for("held");
  server_->wait_for("ticket-request 200");
  // The ticket has been given but the link is still held, so the stop falls in the middle of
  // connecting. Once released, the link does open at the server, and the core must close it
  // without a word to the listener.
  core.realtime().stop_events();
  server_->command("release");
  server_->wait_for("connected t-1");
  server_->wait_for("left");
  EXPECT_FALSE(sink_->more_within(300ms));
  // No new ticket is asked for, so the stop ended the run and not just this link.
  EXPECT_FALSE(server_->sees_within("ticket-request", 10ms));
}

TEST_F(CoreRealtimeTest, NothingIsDeliveredAfterStopAndAStopThenStartRunsANewSupervisor) {
  auto& core = make_core();
  start_connected(core);
  core.realtime().stop_events();
  // The event may still reach the link before it closes; even then the listener must not get it.
  server_->command(R"(emit chat.message [{"at":"late"}])");
  server_->wait_for("left");
  EXPECT_FALSE(sink_->more_within(300ms));

  // Takes rt.connected from a second run, which shows that the earlier stop does not carry over to
  // a later start.
  start_connected(core);
  server_->command(R"(emit chat.message [{"at":"again"}])");
  EXPECT_EQ(sink_->next(), R"({"event":"chat.message","at":"again"})");
}

TEST_F(CoreRealtimeTest, StartsOnceWhileRunningAndNotWithoutAListener) {
  auto& core = make_core();
  core.realtime().set_event_listener(nullptr);
  tq::testing::LogCapture log("tq_ffi");
  // Without a listener the start only logs a warning; no ticket is requested.
  start(core);
  EXPECT_EQ(log.lines(spdlog::level::warn, "no event listener registered").size(), 1u);
  EXPECT_FALSE(server_->sees_within("ticket-request", 200ms));

  core.realtime().set_event_listener(sink_);
  start(core);
  // The second start finds a supervisor running and must not add another, so only one ticket
  // request is seen.
  start(core);
  server_->wait_for("ticket-request 200");
  server_->wait_for("connected t-1");
  EXPECT_EQ(event_name(sink_->next()), "rt.connected");
  EXPECT_FALSE(server_->sees_within("ticket-request", 200ms));

  // A listener registered now waits for the next start; the running supervisor keeps its own.
  auto later = std::make_shared<RecordingSink>();
  core.realtime().set_event_listener(later);
  server_->command(R"(emit chat.message [{"at":"first"}])");
  EXPECT_EQ(sink_->next(), R"({"event":"chat.message","at":"first"})");
  EXPECT_FALSE(later->more_within(100ms));
}

TEST_F(CoreRealtimeTest, ALinkThatDoesNotOpenWithinTheLimitIsDroppedAndTriedAgain) {
  tq::testing::LogCapture log("tq_ffi");
  auto timing = quick_timing();
  // Shortens the wait for the second attempt, and is the "1s" expected in the logged message.
  timing.connect_limit = 1s;
  auto& core = make_core(timing);
  server_->command("hold");
  start(core);
  server_->wait_for("held");
  server_->wait_for("held");  // the second attempt, after the first gave up
  const auto failures = log.lines(spdlog::level::warn, "realtime connect failed");
  ASSERT_FALSE(failures.empty());
  EXPECT_NE(failures[0].find("transport: rt connect: no answer within 1s"), std::string::npos) << failures[0];
  // The link never opened, so there is no rt.disconnected to report either.
  EXPECT_FALSE(sink_->more_within(10ms));
}

TEST_F(CoreRealtimeTest, AListenerThatWaitsOnTheCoreDoesNotStallIt) {
  auto& core = make_core();
  // Written on the delivering thread and read by the test, hence atomic; shared so that the
  // callback holds its own reference.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  sink_->on_each([&core, answered](const std::string&) {
    // Waits on the runtime from inside the call: a listener called on the runtime's thread
    // would never see the answer.
    auto asked = tq::testing::run_on_runtime(core.conversations().unread_notifications());
    *answered = !asked.has_value();  // the server has no such route
  });
  start_connected(core);
  // Already decided here: the sink runs the callback before it records the event, so next() cannot
  // have returned rt.connected earlier.
  EXPECT_TRUE(*answered);
  // The callback uses the core, so it is removed before the core is taken down.
  sink_->on_each(nullptr);
}

TEST_F(CoreRealtimeTest, ReleasingTheCoreClosesTheLink) {
  auto& core = make_core();
  start_connected(core);
  // No stop is called first, so shutting down must itself end the link. TearDown shuts the core
  // down again, so a second call must do no harm.
  core.shut_down();
  server_->wait_for("left");
}

TEST_F(CoreRealtimeTest, SignInStartsDelivery) {
  const tq::testing::OidcProvider provider;
  auto& core = make_core(quick_timing(), provider.issuer());
  // Removes the token set by make_core, so that the ticket request depends on the one gained by
  // signing in.
  core.parts().transport.set_access_token(std::nullopt);
  const auto signed_in = tq::testing::run_on_runtime(core.session().sign_in());
  ASSERT_TRUE(signed_in) << signed_in.error().to_string();
  // The test never calls start(), so the link can only come from the sign-in.
  server_->wait_for("connected t-1");
  EXPECT_EQ(event_name(sink_->next()), "rt.connected");
}

TEST_F(CoreRealtimeTest, SignOutStopsDelivery) {
  auto& core = make_core();
  start_connected(core);
  ASSERT_TRUE(core.session().sign_out());
  // Once the link is gone the event has no way to the core, and the wait below also shows that no
  // rt.disconnected is sent for a sign-out.
  server_->wait_for("left");
  server_->command(R"(emit chat.message [{"at":"late"}])");
  EXPECT_FALSE(sink_->more_within(300ms));
}

}  // namespace
}  // namespace tq::drived

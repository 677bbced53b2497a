// What a core does with the service's answers about this device, against the fake firm:
// revocation wipes, "not registered" adopts or registers, and sign-out keeps unsent work.

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "store_testing.hpp"
#include "tq/api/auth/identity_file.hpp"
#include "tq/api/token_store.hpp"
#include "tq/base/runtime.hpp"
#include "parts/core_parts.hpp"
#include "tq/drived/core.hpp"
#include "session/guard_gateway.hpp"
#include "tq/drived/session.hpp"
#include "session/device_file.hpp"
#include "tq/testing/fake_firm.hpp"
#include "tq/testing/fake_firm_fixture.hpp"
#include "tq/testing/manual_clock.hpp"
#include "tq/testing/run_on_runtime.hpp"
#include "test_core_config.hpp"

namespace tq::drived {
namespace {

namespace fs = std::filesystem;
using api::ApiError;
using syncstate::testing::TempDir;
using tq::testing::Reply;
using tq::testing::run_on_runtime;

// Upper limit for waits on other threads, in real time. The waits end as soon as their condition
// holds, so only a failing test takes this long.
constexpr auto kPatience = std::chrono::seconds(30);

// The code in the body matters as much as the status: a 401 with "device_revoked" wipes the
// device, while a 401 with an empty object leads to a token refresh.
Reply problem(int status, const std::string& code) { return Reply::json(status, R"({"code":")" + code + R"("})"); }

// Fixture for cores on a temporary data folder, with the fake firm as their service. State on
// disk, such as a saved device id, has to be written before signed_in_core(), unless the test is
// about a core that was built without it. Credentials live outside that folder, under a scope name
// shared by these tests, so removing the folder does not remove them.
class CoreSessionTest : public tq::testing::FakeFirmFixture {
 protected:
  // A registration still running would send into the next test's fake; the next test's
  // core would find this test's refresh token in the keychain.
  void TearDown() override {
    // Cores are stopped before the credentials are deleted and before the fake goes away, so no
    // task is left that could use either. Cores the test has already freed fail to lock and are
    // skipped.
    for (const auto& made : cores_) {
      if (auto core = made.lock()) core->shut_down();
    }
    api::delete_in(config().credential_scope);
    FakeFirmFixture::TearDown();
  }

  api::Config config() const {
    // The fake stands for both base URLs, so API calls and token requests land in one journal and
    // can be counted together.
    return testing::test_core_config(firm_.base_url(), firm_.base_url(), data_dir(), "tq.core-session-test");
  }
  fs::path data_dir() const { return dir_.path() / "data"; }
  // "device.json" as the app left it before this core was built.
  void saved_device_id(const std::string& id) {
    fs::create_directories(data_dir());
    save_device_id(data_dir(), id);
  }

  // A signed-in core; `may_enrol` as the desktop app sets it.
  std::shared_ptr<Core> signed_in_core(bool may_enrol = false) {
    CoreSettings settings;
    // The manual clock governs the registration back-off: without an advance() no time passes for
    // it, however long the test really takes.
    settings.clock = clock_;
    auto core = Core::create(config(), settings);
    // A check that ends the function, ASSERT, works only in functions returning void, so this
    // helper uses EXPECT.
    EXPECT_TRUE(core) << core.error().message;
    cores_.push_back(*core);
    (*core)->session().set_may_enrol(may_enrol);
    (*core)->parts().transport.set_access_token("access-1");
    // Being signed in takes two parts: the access token held by the transport and this refresh
    // token in the credential store. The wipe tests check that both are gone.
    EXPECT_TRUE(api::set_in(config().credential_scope, "refresh-1"));
    return *core;
  }

  // A request is counted when it arrives, even while its reply is held back. Calls the core
  // refuses locally never reach this count.
  std::size_t registrations() const { return firm_.requests_for("POST", "/desktop/devices").size(); }

  // Waits until the background registration has left its mark.
  template <class Done>
  static void await_registration(Done done) {
    // The deadline uses the real clock, because the registration runs on other threads while
    // clock_ stands still.
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // done() is called once more here, so it must be repeatable. A failed ASSERT leaves only this
    // helper, and the test goes on after it.
    ASSERT_TRUE(done()) << "the background registration did not end";
  }

  TempDir dir_;
  std::shared_ptr<tq::testing::ManualClock> clock_ = std::make_shared<tq::testing::ManualClock>();
  // Weak, so that a test can see its core freed.
  std::vector<std::weak_ptr<Core>> cores_;
};

// Releases a held reply whatever way the test leaves.
class Gate {
 public:
  // If an ASSERT ends the test early, the fake's handler would otherwise stay blocked in wait().
  // The gate is a local of the test body, so it opens before TearDown() runs.
  ~Gate() { open(); }
  void open() {
    // Setting a promise twice throws. The exchange turns the second call into a no-op, which is
    // the usual case: the test opens the gate and then the destructor tries again.
    if (!opened_.exchange(true)) promise_.set_value();
  }
  // Handlers keep a copy of the future and not a reference to the gate. Once open it stays open,
  // so later requests to the same handler pass straight through.
  std::shared_future<void> opened() const { return future_; }

 private:
  std::promise<void> promise_;
  // Members are initialised in the order they are declared, so promise_ has to stay above future_.
  std::shared_future<void> future_ = promise_.get_future().share();
  std::atomic<bool> opened_{false};
};

void make_file(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "bytes";
}

// One revoked answer to an ordinary call has to clear everything local: the store, the working
// folders, the credentials, the identity and device files, and what the core holds in memory.
TEST_F(CoreSessionTest, RevokedDeviceWipesLocalStateAndCredentials) {
  saved_device_id("dev-1");
  auto core = signed_in_core();
  ASSERT_TRUE(api::write_identity_file(data_dir(), {"Anna", "anna@example.com"}));
  {
    // The block ends the hold on the store before me() runs, since the wipe has to empty this same
    // store.
    auto store = core->parts().store.lock();
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->upsert_account_root("acc", "Smith"));
  }
  const auto& c = core->config();
  for (const auto& folder : {c.cache_dir(), c.print_spool_dir(), c.message_attachments_dir()}) make_file(folder / "f");
  make_file(c.logs_dir() / "tq-core.log.2026-01-01");
  // A folder inside the logs folder marks the limit of the wipe: log files go, but the logs folder
  // is not removed as a whole the way the cache folder is.
  fs::create_directories(c.logs_dir() / "kept");
  firm_.always("GET", "/me", problem(401, "device_revoked"));

  auto me = run_on_runtime(core->session().me());

  ASSERT_FALSE(me);
  EXPECT_EQ(me.error(), ApiError::device_revoked());
  EXPECT_EQ(firm_.requests_for("GET", "/me").at(0).header("X-Desktop-Device"), "dev-1");
  auto store = core->parts().store.lock();
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->children("").value().empty());
  for (const auto& folder : {c.cache_dir(), c.print_spool_dir(), c.message_attachments_dir()}) {
    EXPECT_FALSE(fs::exists(folder)) << folder;
  }
  EXPECT_FALSE(fs::exists(c.logs_dir() / "tq-core.log.2026-01-01"));
  EXPECT_TRUE(fs::exists(c.logs_dir() / "kept"));
  EXPECT_EQ(api::get_in(c.credential_scope).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "identity.json"));
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
  // Clearing the disk is not enough. A token or device id left in the transport would go out with
  // the next call of this still running core.
  EXPECT_EQ(core->parts().transport.access_token(), std::nullopt);
  EXPECT_EQ(core->parts().transport.device_id(), std::nullopt);
  EXPECT_FALSE(core->session().device_info().enrolled);
  EXPECT_FALSE(core->session().auth_state().signed_in);
}

TEST_F(CoreSessionTest, TheWipeRemovesLinksInTheDataFolderWithoutFollowingThem) {
  saved_device_id("dev-1");
  auto core = signed_in_core();
  const auto& c = core->config();
  // A second temporary folder plays the user's own files, reachable from the data folder only
  // through the two links.
  TempDir outside;
  make_file(outside.path() / "logs" / "precious.log");
  make_file(outside.path() / "cache" / "precious.bin");
  // The real folder has to go first, as a link cannot be created at a path that exists.
  fs::remove_all(c.logs_dir());
  fs::create_directory_symlink(outside.path() / "logs", c.logs_dir());
  fs::remove_all(c.cache_dir());
  fs::create_directory_symlink(outside.path() / "cache", c.cache_dir());
  firm_.always("GET", "/me", problem(401, "device_revoked"));

  ASSERT_FALSE(run_on_runtime(core->session().me()));

  EXPECT_TRUE(fs::exists(outside.path() / "logs" / "precious.log"));
  EXPECT_TRUE(fs::exists(outside.path() / "cache" / "precious.bin"));
  // is_symlink() looks at the link itself, whereas exists() would follow it and report on the
  // target.
  EXPECT_FALSE(fs::is_symlink(c.logs_dir()));
  EXPECT_FALSE(fs::is_symlink(c.cache_dir()));
}

// Two calls overlap. me() gets a plain 401 and starts a token refresh, whose reply is held;
// meanwhile hub_handoff_url() is told the device is revoked and triggers the wipe. If the two
// blocked each other the futures would never become ready, and if the refresh saved its result
// after the wipe, "refresh-2" would be back in the credential store.
TEST_F(CoreSessionTest, RevocationDuringATokenRefreshNeitherDeadlocksNorKeepsTheToken) {
  saved_device_id("dev-1");
  auto core = signed_in_core();
  // The discovery document sends the refresh to the fake's own /token, where the gate holds it.
  firm_.always("GET", "/.well-known/openid-configuration",
               Reply::json(200, R"({"issuer":")" + firm_.base_url() + R"(","authorization_endpoint":")" +
                                    firm_.base_url() + R"(/authorize","token_endpoint":")" + firm_.base_url() +
                                    R"(/token"})"));
  Gate grant;
  firm_.handle("POST", "/token", [opened = grant.opened()](const tq::testing::RecordedRequest&) {
    opened.wait();
    return Reply::json(200, R"({"access_token":"access-2","token_type":"Bearer","refresh_token":"refresh-2"})");
  });
  // Scripted replies are used in order: the 401 starts the refresh, and the 200 is there for the
  // repeat with the new token.
  firm_.script("GET", "/me", Reply::json(401, "{}"));
  firm_.script("GET", "/me", Reply::json(200, R"({"id":"s-1","displayName":"Anna"})"));
  firm_.always("POST", "/desktop/hub-handoff", problem(401, "device_revoked"));

  auto refreshing = base::spawn_future(core->session().me());
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (firm_.requests_for("POST", "/token").empty() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(firm_.requests_for("POST", "/token").size(), 1u);
  // The refresh is stuck at the gate and sends nothing more, so one request beyond this count must
  // be the hand-off. Only then is the gate opened, which makes the two calls overlap.
  const auto journaled = firm_.requests().size();
  auto revoked = base::spawn_future(core->session().hub_handoff_url("/assistant"));
  ASSERT_TRUE(firm_.wait_for(journaled + 1, kPatience));
  grant.open();

  // Waiting with a limit comes before get(), so a deadlock shows as a failure and not as a test
  // that hangs. What me() itself answers is left open, as only its ending matters here.
  ASSERT_EQ(revoked.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(refreshing.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(revoked.get().error(), ApiError::device_revoked());
  EXPECT_EQ(api::get_in(core->config().credential_scope).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "identity.json"));
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
}

TEST_F(CoreSessionTest, SynchronousGuardWipesToo) {
  saved_device_id("dev-1");
  auto core = signed_in_core();
  // For code that already has a result in hand and does not await a call: the guard wipes if the
  // result is a revocation and hands it back unchanged. A value such as 7 passes through.
  std::expected<int, ApiError> revoked = std::unexpected(ApiError::device_revoked());
  EXPECT_EQ(core->session().gateway().guard_revoked(revoked), revoked);
  EXPECT_EQ(core->session().gateway().guard_revoked(std::expected<int, ApiError>(7)), 7);
  EXPECT_EQ(api::get_in(core->config().credential_scope).value(), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
  EXPECT_FALSE(core->session().device_info().enrolled);
}

TEST_F(CoreSessionTest, NotRegisteredAdoptsTheSavedIdWhereRegisteringIsNotAllowed) {
  auto core = signed_in_core(/*may_enrol=*/false);
  // The app registered after this core was built; without an id the call is refused locally.
  save_device_id(data_dir(), "dev-app");

  // The call that finds the saved id still ends as NotRegistered. Adopting the id serves the calls
  // after it.
  auto me = run_on_runtime(core->session().me());

  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), ApiError::Kind::NotRegistered);
  EXPECT_EQ(core->session().device_info().device_id, "dev-app");
  EXPECT_EQ(core->parts().transport.device_id(), "dev-app");
  EXPECT_EQ(registrations(), 0u);
}

TEST_F(CoreSessionTest, DeviceRequiredRegistersInTheBackgroundOnce) {
  auto core = signed_in_core(/*may_enrol=*/true);
  firm_.always("POST", "/desktop/devices", Reply::json(201, R"({"id":"dev-new"})"));

  // me() answers NotRegistered at once and does not wait for the registration it sets off, so the
  // outcome has to be polled for.
  auto me = run_on_runtime(core->session().me());

  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), ApiError::Kind::NotRegistered);
  await_registration([&] { return core->session().device_info().enrolled; });
  EXPECT_EQ(core->session().device_info().device_id, "dev-new");
  EXPECT_EQ(load_device_id(data_dir()), "dev-new");
  EXPECT_EQ(registrations(), 1u);
  const auto sent = firm_.requests_for("POST", "/desktop/devices").at(0);
  // The body is compared as text, which fixes the order of the fields. The device name and the
  // system version depend on the machine and are left open.
  EXPECT_TRUE(sent.body.starts_with(R"({"platform":"macos","deviceName":")")) << sent.body;
  EXPECT_NE(sent.body.find(R"("appVersion":"0.7.8","osVersion":")"), std::string::npos) << sent.body;
}

TEST_F(CoreSessionTest, BackgroundRegistrationKeepsTheCoreAliveUntilItEnds) {
  auto core = signed_in_core(/*may_enrol=*/true);
  Gate answer;
  firm_.handle("POST", "/desktop/devices", [opened = answer.opened()](const tq::testing::RecordedRequest&) {
    opened.wait();
    return Reply::json(201, R"({"id":"dev-new"})");
  });
  ASSERT_FALSE(run_on_runtime(core->session().me()));
  // Without a device id /me is refused locally, so the first request to reach the fake is the
  // registration. It now waits at the gate.
  ASSERT_TRUE(firm_.wait_for(1, kPatience));
  std::weak_ptr<Core> weak = core;

  // This drops the test's only owning reference. The reply is still held, so if the core is alive
  // on the next line, the running registration must be what owns it.
  core.reset();
  EXPECT_FALSE(weak.expired());
  answer.open();

  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!weak.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(weak.expired());
  // No further wait is needed: the id is expected on disk by the time the core is freed.
  EXPECT_EQ(load_device_id(data_dir()), "dev-new");
}

TEST_F(CoreSessionTest, ShuttingDownCancelsAWaitingRegistrationAndFreesTheCore) {
  auto core = signed_in_core(/*may_enrol=*/true);
  Gate answer;
  firm_.handle("POST", "/desktop/devices", [opened = answer.opened()](const tq::testing::RecordedRequest&) {
    opened.wait();
    return Reply::json(201, R"({"id":"dev-new"})");
  });
  ASSERT_FALSE(run_on_runtime(core->session().me()));
  ASSERT_TRUE(firm_.wait_for(1, kPatience));
  ASSERT_EQ(core->parts().tasks.running(), 1u);
  std::weak_ptr<Core> weak = core;

  // The gate is still closed, so shut_down() can return with no task running only by cancelling
  // the registration, not by waiting for its reply.
  core->shut_down();

  EXPECT_EQ(core->parts().tasks.running(), 0u);
  core.reset();
  // Checked without polling, unlike the test above: after shut_down() no task may hold a
  // reference, so reset() frees the core at once.
  EXPECT_TRUE(weak.expired());
  // The reply is released only now, when there is no core left to take it, and no device id may be
  // saved.
  answer.open();
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
}

TEST_F(CoreSessionTest, RefusalIsReportedAndNoRegistrationStartsInsideTheBackOff) {
  auto core = signed_in_core(/*may_enrol=*/true);
  firm_.always("POST", "/desktop/devices", Reply::json(403, R"({"code":"seats","title":"No seats left"})"));

  ASSERT_FALSE(run_on_runtime(core->session().me()));
  await_registration([&] { return core->session().device_info().last_refusal.has_value(); });
  // The clock has not moved since the refusal, so this call falls inside the back-off and must not
  // send a second registration.
  ASSERT_FALSE(run_on_runtime(core->session().me()));

  EXPECT_EQ(registrations(), 1u);
  const auto info = core->session().device_info();
  EXPECT_FALSE(info.enrolled);
  ASSERT_TRUE(info.last_refusal);
  // The reason shown is the title of the reply, "No seats left", and not its code "seats".
  EXPECT_EQ(info.last_refusal->reason(), "No seats left");
}

TEST_F(CoreSessionTest, TheNextRegistrationStartsWhenTheBackOffHasPassed) {
  using namespace std::chrono_literals;
  auto core = signed_in_core(/*may_enrol=*/true);
  firm_.always("POST", "/desktop/devices", Reply::json(403, R"({"code":"seats","title":"No seats left"})"));
  ASSERT_FALSE(run_on_runtime(core->session().me()));
  // Waiting for the task to end matters as well: while it ran, a missing second registration could
  // be put down to the first one and not to the back-off.
  await_registration([&] { return core->parts().tasks.running() == 0 && registrations() == 1; });

  // Tests both sides of the limit: one millisecond before the first delay is over nothing starts,
  // and exactly at the delay a registration does.
  clock_->advance(kEnrolBackoffDelays[0] - 1ms);
  ASSERT_FALSE(run_on_runtime(core->session().me()));
  // Read straight after me(), with no waiting, because a registration would already be counted as
  // a task by the time the call returns.
  EXPECT_EQ(core->parts().tasks.running(), 0u);
  EXPECT_EQ(registrations(), 1u);

  clock_->advance(1ms);
  ASSERT_FALSE(run_on_runtime(core->session().me()));
  await_registration([&] { return registrations() == 2; });
}

TEST_F(CoreSessionTest, ScriptedDeviceRequiredAlsoRegisters) {
  saved_device_id("dev-1");
  auto core = signed_in_core(/*may_enrol=*/true);
  // Here the core has an id and the request is really sent. The service's answer has to lead to
  // the same registration as the local refusal does.
  firm_.always("GET", "/me", problem(401, "device_required"));
  firm_.always("POST", "/desktop/devices", Reply::json(200, R"({"id":"dev-2"})"));

  auto me = run_on_runtime(core->session().me());

  ASSERT_FALSE(me);
  EXPECT_EQ(me.error().kind(), ApiError::Kind::NotRegistered);
  // Waits for the new id and not for `enrolled`, which the saved "dev-1" already makes true.
  await_registration([&] { return core->session().device_info().device_id == "dev-2"; });
  EXPECT_EQ(registrations(), 1u);
}

TEST_F(CoreSessionTest, UnknownDeviceIsForgottenAndRegisteredOnceMore) {
  saved_device_id("dev-old");
  // may_enrol is off, yet enroll() registers all the same: the setting holds back only
  // registrations the core would start by itself.
  auto core = signed_in_core();
  firm_.script("POST", "/desktop/devices", problem(404, "device_unknown"));
  firm_.script("POST", "/desktop/devices", Reply::json(201, R"({"id":"dev-new"})"));

  auto info = run_on_runtime(core->session().enroll());

  ASSERT_TRUE(info) << info.error().to_string();
  EXPECT_EQ(info->device_id, "dev-new");
  const auto sent = firm_.requests_for("POST", "/desktop/devices");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].header("X-Desktop-Device"), "dev-old");
  // The retry must not carry the id the service has just disowned, or it would get the same
  // answer. The rest of the request stays as it was.
  EXPECT_EQ(sent[1].header("X-Desktop-Device"), std::nullopt);
  EXPECT_EQ(sent[0].body, sent[1].body);
  EXPECT_EQ(load_device_id(data_dir()), "dev-new");
}

// Registrations run one at a time. The call that had to wait takes the id the first one obtained
// and sends nothing, so one machine does not register twice.
TEST_F(CoreSessionTest, ARegistrationThatWaitedTakesTheOneBeforeIt) {
  auto core = signed_in_core();
  Gate answer;
  firm_.handle("POST", "/desktop/devices", [opened = answer.opened()](const tq::testing::RecordedRequest&) {
    opened.wait();
    return Reply::json(201, R"({"id":"dev-first"})");
  });

  // Which of the two calls gets to send is not settled, so both are expected to answer the same
  // id.
  auto first = base::spawn_future(core->session().enroll());
  auto second = base::spawn_future(core->session().enroll());
  ASSERT_TRUE(firm_.wait_for(1, kPatience));
  answer.open();

  EXPECT_EQ(first.get().value().device_id, "dev-first");
  EXPECT_EQ(second.get().value().device_id, "dev-first");
  EXPECT_EQ(registrations(), 1u);
}

// Counterpart of the test above: a failure is not shared. The waiting call makes its own attempt,
// and as the gate is open by then its reply comes without delay.
TEST_F(CoreSessionTest, ARegistrationThatWaitedBehindAFailureSendsItsOwn) {
  auto core = signed_in_core();
  Gate answer;
  firm_.handle("POST", "/desktop/devices", [opened = answer.opened()](const tq::testing::RecordedRequest&) {
    opened.wait();
    return Reply::json(500, "down");
  });

  auto first = base::spawn_future(core->session().enroll());
  auto second = base::spawn_future(core->session().enroll());
  ASSERT_TRUE(firm_.wait_for(1, kPatience));
  answer.open();

  EXPECT_FALSE(first.get());
  EXPECT_FALSE(second.get());
  EXPECT_EQ(registrations(), 2u);
  // A 500 is kept as Failed with the text of the error, while a 404 with a code is kept as Refused
  // with status and code, as the next test shows.
  EXPECT_EQ(core->session().device_info().last_refusal, (Enrolment{Enrolment::Failed{ApiError::http(500, "down").to_string()}}));
}

TEST_F(CoreSessionTest, SecondUnknownDeviceEndsAsRefusal) {
  saved_device_id("dev-old");
  auto core = signed_in_core();
  firm_.always("POST", "/desktop/devices", problem(404, "device_unknown"));

  auto info = run_on_runtime(core->session().enroll());

  ASSERT_FALSE(info);
  // One request with the old id and one without. A second "unknown" ends the attempt, as repeating
  // on each such answer would never stop here.
  EXPECT_EQ(registrations(), 2u);
  const auto refusal = core->session().device_info().last_refusal;
  ASSERT_TRUE(refusal);
  const auto* refused = std::get_if<Enrolment::Refused>(&refusal->outcome);
  ASSERT_NE(refused, nullptr);
  EXPECT_EQ(refused->status, 404);
  EXPECT_EQ(refused->code, "device_unknown");
  // The old id stays forgotten although no new one took its place.
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
}

TEST_F(CoreSessionTest, RevokedRegistrationWipes) {
  auto core = signed_in_core();
  firm_.always("POST", "/desktop/devices", problem(401, "device_revoked"));

  auto info = run_on_runtime(core->session().enroll());

  ASSERT_FALSE(info);
  EXPECT_EQ(info.error(), ApiError::device_revoked());
  EXPECT_EQ(api::get_in(core->config().credential_scope).value(), std::nullopt);
  // A revocation is handled by the wipe and leaves no refusal behind to be shown.
  EXPECT_EQ(core->session().device_info().last_refusal, std::nullopt);
}

TEST_F(CoreSessionTest, RegistrationFinishingAfterSignOutIsDiscarded) {
  auto core = signed_in_core();
  std::promise<void> signed_out;
  auto answer = signed_out.get_future().share();
  firm_.handle("POST", "/desktop/devices", [answer](const tq::testing::RecordedRequest&) {
    answer.wait();
    return Reply::json(201, R"({"id":"dev-late"})");
  });

  auto registering = base::spawn_future(core->session().enroll());
  // EXPECT and not ASSERT, so that the test always gets to set_value() and the held reply is
  // released.
  EXPECT_TRUE(firm_.wait_for(1, kPatience));
  // The sign-out happens while the service is still working on the registration, so "dev-late"
  // arrives for a session that is over.
  EXPECT_TRUE(core->session().sign_out());
  signed_out.set_value();
  auto info = registering.get();

  ASSERT_FALSE(info);
  // The caller learns that the result was thrown away, but it is not recorded as a refusal, and
  // the late id reaches neither memory nor disk.
  EXPECT_EQ(info.error(), ApiError::network("device registration discarded: the session changed while it ran"));
  EXPECT_EQ(core->session().device_info().device_id, std::nullopt);
  EXPECT_EQ(core->session().device_info().last_refusal, std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
}

TEST_F(CoreSessionTest, SignOutKeepsUnsentWorkAndTheDevice) {
  saved_device_id("dev-1");
  auto core = signed_in_core();
  {
    auto store = core->parts().store.lock();
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->upsert_account_root("acc", "Smith"));
  }
  // A second connection to the same database file, used to mark the node as unsent work directly
  // and to count rows behind the core's back.
  auto db = syncstate::testing::raw_connection(core->config().state_db_path());
  syncstate::testing::exec(db, "UPDATE nodes SET local_dirty = 1");
  make_file(core->config().cache_dir() / "f");

  ASSERT_TRUE(core->session().sign_out());

  EXPECT_EQ(syncstate::testing::int_of(db, "SELECT COUNT(*) FROM nodes"), 1);
  // The cache goes even when the store is kept.
  EXPECT_FALSE(fs::exists(core->config().cache_dir()));
  EXPECT_EQ(api::get_in(core->config().credential_scope).value(), std::nullopt);
  // The main difference from a revocation: the device stays registered, so the next sign-in can
  // use the same id.
  EXPECT_EQ(load_device_id(data_dir()), "dev-1");
  EXPECT_TRUE(core->session().device_info().enrolled);
}

// With nothing marked as unsent, the store is emptied. Only the missing UPDATE sets this case
// apart from the one before.
TEST_F(CoreSessionTest, SignOutEmptiesACleanStore) {
  auto core = signed_in_core();
  {
    auto store = core->parts().store.lock();
    ASSERT_TRUE(store);
    ASSERT_TRUE((*store)->upsert_account_root("acc", "Smith"));
  }

  ASSERT_TRUE(core->session().sign_out());

  auto store = core->parts().store.lock();
  ASSERT_TRUE(store);
  EXPECT_TRUE((*store)->children("").value().empty());
}

}  // namespace
}  // namespace tq::drived

// Realtime events through the exported interface, against the real Socket.IO server: the
// host's listener, start, and the stops that sign-out and the offline wipe make.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <tq/ffi.hpp>

#include "session/device_file.hpp"
#include "store_testing.hpp"
#include "tq/api/token_store.hpp"
#include "tq/testing/realtime_server.hpp"
#include "tq/testing/test_ca.hpp"
#include "tq_core_testing.hpp"

namespace {

using namespace std::chrono_literals;
using tq::testing::RealtimeServer;

// Collects the realtime events a core delivers on its own threads and lets a test wait for them,
// then checks delivery, callbacks into the core and the ways delivery ends. A test builds a core
// for a saved device, hands it the listener and only then starts events; the first event to arrive
// is the connection itself. A local server takes written commands to emit events and reports what
// it saw, which lets a test order its steps without sleeping.
class HostListener : public tq::EventListener {
 public:
  void on_event(std::string json) override {
    // Runs before the lock is taken and before the event is stored. A callback may therefore block
    // without holding the mutex, and once has(n) is true the callback has finished for those n
    // events.
    if (on_each) on_each();
    std::scoped_lock lock(mutex_);
    events_.push_back(std::move(json));
    arrived_.notify_all();
  }

  // Whether `count` events have arrived within `limit`.
  bool has(std::size_t count, std::chrono::milliseconds limit = 10s) {
    // Counts events since the listener was made, not since the last call. The predicate is checked
    // first, so events that came before the wait count too.
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, limit, [&] { return events_.size() >= count; });
  }

  std::vector<std::string> events() {
    std::scoped_lock lock(mutex_);
    return events_;
  }

  std::function<void()> on_each;

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

class TqCoreEventsTest : public ::testing::Test {
 protected:
  // The variables are read by threads this program starts later: set before any.
  static void SetUpTestSuite() {
    tq::testing::trust_test_ca();
    // The final 0 keeps a token already present in the environment.
    setenv("TQ_ACCESS_TOKEN", "access-1", 0);
  }

  void TearDown() override { tq::api::delete_in(tq::api::CredentialScope::velmora()); }

  std::shared_ptr<tq::TqCore> make_core() {
    // Saved before the core is built, so that it starts as a registered device.
    tq::drived::save_device_id(dir_.path(), "dev-1");
    return tq::testing::make_test_core(server_.base_url(), server_.base_url(), dir_.path());
  }

  // Compares the prefix alone, because the time that follows differs from run to run.
  static bool is_connected(const std::string& json) { return json.starts_with(R"({"event":"rt.connected","at":")"); }

  RealtimeServer server_;
  tq::syncstate::testing::TempDir dir_;
  std::shared_ptr<HostListener> listener_ = std::make_shared<HostListener>();
};

TEST_F(TqCoreEventsTest, TheHostListenerGetsEventsAndMayCallBackIntoTheCore) {
  auto core = make_core();
  // A shared pointer inside the callback would let the listener keep the core alive after the test
  // drops it.
  std::weak_ptr<tq::TqCore> weak = core;
  bool called_back = false;
  // The flag turns true when the awaited call comes back with an error, as this server is expected
  // to give. If waiting inside the listener deadlocked, the event would not be stored and has(2)
  // would time out.
  listener_->on_each = [weak, &called_back] {
    // The core's own call, awaited inside the listener.
    if (auto held = weak.lock()) called_back = !held->unread_notifications().get().has_value();
  };
  core->set_event_listener(listener_);
  ASSERT_TRUE(core->start_events().get());
  // The emit must wait for the connection, or there would be no client to receive it.
  server_.wait_for("connected t-1");
  server_.command(R"(emit notify.badge [{"accountId":"A1","at":"2024-05-01T09:30:00Z"}])");
  ASSERT_TRUE(listener_->has(2));
  listener_->on_each = nullptr;
  const auto events = listener_->events();
  EXPECT_TRUE(is_connected(events[0])) << events[0];
  EXPECT_EQ(events[1], R"({"event":"notify.badge","account_id":"A1","at":"2024-05-01T09:30:00Z"})");
  EXPECT_TRUE(called_back);
}

TEST_F(TqCoreEventsTest, StartWithoutAListenerStartsNothing) {
  auto core = make_core();
  ASSERT_TRUE(core->start_events().get());
  EXPECT_FALSE(server_.sees_within("ticket-request", 300ms));
}

TEST_F(TqCoreEventsTest, SignOutAndTheOfflineWipeStopDelivery) {
  const std::pair<const char*, std::function<void(tq::TqCore&)>> stops[] = {
      {"sign_out", [](tq::TqCore& core) { ASSERT_TRUE(core.sign_out()); }},
      {"offline_wipe", [](tq::TqCore& core) { core.offline_wipe(); }},
  };
  // Both rounds share one listener, so the count carries over: round one waits for event 1 and
  // allows no second, round two waits for event 2 and allows no third.
  std::size_t delivered = 0;
  for (const auto& [name, stop] : stops) {
    auto core = make_core();
    core->set_event_listener(listener_);
    ASSERT_TRUE(core->start_events().get());
    ASSERT_TRUE(listener_->has(++delivered)) << name;
    stop(*core);
    // The late message is sent only after the server has seen the link close.
    server_.wait_for("left");
    server_.command(R"(emit chat.message [{"at":"late"}])");
    EXPECT_FALSE(listener_->has(delivered + 1, 300ms)) << name;
  }
}

TEST_F(TqCoreEventsTest, ReleasingTheCoreClosesItsLink) {
  auto core = make_core();
  core->set_event_listener(listener_);
  ASSERT_TRUE(core->start_events().get());
  ASSERT_TRUE(listener_->has(1));
  // Drops the test's only owning pointer, with no sign-out or wipe before it.
  core.reset();
  server_.wait_for("left");
}

}  // namespace

// The Socket.IO client against an endpoint that misbehaves on command: frames nested far too
// deep and heartbeat values too large for any clock leave the link working.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tq/base/socketio/client.hpp"
#include "tq/testing/realtime_server.hpp"
#include "tq/testing/run_on_runtime.hpp"
#include "tq/testing/test_ca.hpp"

namespace tq::base::socketio {
namespace {

using namespace std::chrono_literals;
using tq::testing::run_on_runtime;

// The arguments of every "notify.badge" the client hands on, as compact JSON.
class Received {
 public:
  // Stores the arguments as one JSON array, so a single argument 1 is recorded as "[1]".
  void add(const Payload& payload) {
    std::scoped_lock lock(mutex_);
    events_.push_back(nlohmann::json(payload.values).dump());
    arrived_.notify_all();
  }

  // Returns a copy taken under the lock. After 10 seconds it returns whatever has arrived, so a
  // missing event shows up in the caller's comparison and not as a hang.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> events_;
};

class SocketIoClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { tq::testing::trust_test_ca(); }

  void TearDown() override {
    // The pointer is null if a test ended before connect made a client.
    if (client_) run_on_runtime(client_->disconnect());
  }

  // A client of the namespace "/staff" that records "notify.badge", connected.
  std::expected<void, std::string> connect() {
    client_ = Client::make({.url = server_.base_url() + "/rt/", .name_space = "/staff", .auth = {}});
    // The handler is registered before connecting, so no early event is missed. It holds its own
    // share of the recorder, which therefore stays valid even after a test puts a new one in
    // received_.
    client_->on("notify.badge", [received = received_](const Payload& payload) { received->add(payload); });
    return run_on_runtime(client_->connect());
  }

  // Members are destroyed in reverse order, so the fixture lets go of the client before the server
  // goes away.
  tq::testing::RealtimeServer server_{"realtime/hostile.mjs"};
  std::shared_ptr<Received> received_ = std::make_shared<Received>();
  std::shared_ptr<Client> client_;
};

TEST_F(SocketIoClientTest, AnEventNestedTooDeepIsDroppedAndTheLinkReadsOn) {
  ASSERT_TRUE(connect());
  // Events are sent only once the server has seen the client join the namespace.
  server_.wait_for("joined /staff");

  server_.command("deep /staff notify.badge 100000");
  server_.command("deep /staff notify.badge 127");
  server_.command(R"(frame 42/staff,["notify.badge",{"n":1}])");

  const auto events = received_->wait_for(2);
  // The argument is 127 arrays deep; the extra pair of brackets in the expected text is the
  // argument list around it. The event of depth 100000 must leave no entry, and the plain one
  // after it shows that reading went on.
  const std::string deepest_kept = std::string(127, '[') + std::string(127, ']');
  EXPECT_EQ(events, (std::vector<std::string>{"[" + deepest_kept + "]", R"([{"n":1}])"}));
  EXPECT_TRUE(client_->up());
}

TEST_F(SocketIoClientTest, HeartbeatValuesBeyondAnyClockStillOpenTheLink) {
  // This is 2^53 - 1; the second pair below holds 2^64 - 1, the largest unsigned 64-bit value.
  const std::string largest_exact_double = "9007199254740991";
  for (const auto& [interval, timeout] : {std::pair{largest_exact_double, largest_exact_double},
                                          {std::string("18446744073709551615"), std::string("18446744073709551615")}}) {
    SCOPED_TRACE(interval);
    // The open packet is set before connect, since the handshake is where the client reads the
    // heartbeat values.
    server_.command(R"(open {"sid":"s-1","upgrades":[],"pingInterval":)" + interval + R"(,"pingTimeout":)" + timeout +
                    "}");
    const auto connected = connect();
    ASSERT_TRUE(connected) << connected.error();
    server_.command(R"(frame 42/staff,["notify.badge",1])");
    EXPECT_EQ(received_->wait_for(1).size(), 1u);
    run_on_runtime(client_->disconnect());
    // A fresh recorder for the next round; with the old one, wait_for(1) would be satisfied by the
    // event already recorded.
    received_ = std::make_shared<Received>();
  }
}

}  // namespace
}  // namespace tq::base::socketio

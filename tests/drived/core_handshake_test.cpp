// The handshake against the fake service's heartbeat, the offline lease it restarts, the
// offline wipe, and the disk posture the heartbeat reports.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core_drive_fixture.hpp"
#include "parts/app_meta_keys.hpp"
#include "tq/drived/handshake.hpp"
#include "tq/drived/offline_lease.hpp"
#include "tq/drived/session.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::Reply;

// Runs the handshake, the offline lease and the offline wipe of a real core, checking the
// heartbeats the fake service received and what is left in the store and on disk. The handshake
// and the lease meet in two stored values: the time of the last server contact and the lease
// length in hours. A successful handshake stamps the first and may replace the second; the lease
// reads both to decide whether it has run out. Handshake times come from clock_, which moves only
// when a test advances it, while the lease is handed its time directly.
constexpr std::string_view kHeartbeat = "/v1/desktop/devices/dev-1/heartbeat";

class CoreHandshakeTest : public CoreDriveFixture {
 protected:
  // Empty means the key was never set or was cleared; a failed read throws from value() instead of
  // passing for an absent key. What lock() returns lives only for this expression, so nothing is
  // held when the core runs next.
  static std::optional<std::int64_t> app_value(Core& core, std::string_view name) {
    return (*core.parts().store.lock())->app_meta(name).value();
  }
  // Writes past the handshake and its clamping, so a test can store a length the service's answer
  // could not leave there. A failed ASSERT leaves only this helper, not the calling test.
  static void set_app_value(Core& core, std::string_view name, std::int64_t value) {
    ASSERT_TRUE((*core.parts().store.lock())->set_app_meta(name, value));
  }
  std::vector<nlohmann::json> heartbeats() const {
    std::vector<nlohmann::json> bodies;
    for (const auto& request : firm_.requests_for("POST", kHeartbeat)) bodies.push_back(nlohmann::json::parse(request.body));
    return bodies;
  }
  std::int64_t now_secs() const { return base::unix_seconds(clock_->wall_now()); }
};

TEST_F(CoreHandshakeTest, AHeartbeatCarriesTheVersionAnchorAndHealthAndStampsTheServerContact) {
  auto core = seeded_core();
  // Without this call the body has no diskEncryption key at all, as the test of the 400 shows.
  core->handshake().set_disk_posture(DiskPosture::off);
  drive_.answer_heartbeats(Reply::json(200, R"({"upgradeRequired":true,"capabilities":{"drive":true}})"));

  auto answer = run_on_runtime(core->handshake().handshake());

  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_TRUE(*answer);
  const auto sent = firm_.requests_for("POST", kHeartbeat).at(0).body;
  const auto anchor = std::to_string(drive_.latest_anchor());
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(sent, R"({"appVersion":"0.7.8","lastSyncAnchor":)" + anchor +
                      R"(,"syncHealth":{"stalledPasses":0,"uploadsInFlight":0,"unsyncedChanges":0,)"
                      R"("listingPending":false,"items":4,"diskEncryption":"off"}})");
  EXPECT_EQ(app_value(*core, kLastServerOkAt), now_secs());
}

// A missing device is answered with false rather than an error, and leaves the server contact
// unset because no server was reached.
TEST_F(CoreHandshakeTest, WithoutARegisteredDeviceNothingIsSent) {
  auto core = make_core();
  core->parts().transport.set_device_id(std::nullopt);

  auto answer = run_on_runtime(core->handshake().handshake());

  ASSERT_TRUE(answer);
  EXPECT_FALSE(*answer);
  EXPECT_EQ(firm_.requests().size(), 0u);
  EXPECT_EQ(app_value(*core, kLastServerOkAt), std::nullopt);
}

TEST_F(CoreHandshakeTest, A400ToTheHealthIsSentOnceMoreWithoutItAndOnlyOnce) {
  auto core = make_core();
  // Scripted replies are used in order: the first heartbeat gets the 400, its repeat the 200.
  firm_.script("POST", std::string(kHeartbeat), Reply{.status = 400, .body = "unknown key syncHealth"});
  firm_.script("POST", std::string(kHeartbeat), Reply::json(200, "{}"));

  auto answer = run_on_runtime(core->handshake().handshake());
  firm_.always("POST", std::string(kHeartbeat), Reply{.status = 400, .body = "no"});
  auto refused = run_on_runtime(core->handshake().handshake());

  ASSERT_TRUE(answer) << answer.error().to_string();
  const auto bodies = heartbeats();
  // Two for each handshake. The second handshake meets a 400 both times and stops there, answering
  // the error of its last attempt.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0]["lastSyncAnchor"], 0) << "a Drive never seeded is at anchor 0";
  EXPECT_TRUE(bodies[0].contains("syncHealth"));
  EXPECT_FALSE(bodies[1].contains("syncHealth"));
  EXPECT_FALSE(bodies[0]["syncHealth"].contains("diskEncryption")) << "the host reported no posture";
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "http 400: no");
}

TEST_F(CoreHandshakeTest, TheServicesLeaseLengthIsClampedAndAnAnswerWithoutOneKeepsTheStoredLength) {
  auto core = make_core();
  struct Case {
    std::string answer;
    std::optional<std::int64_t> stored;
  };
  // Lengths are held between 24 and 720 hours: 1, 0 and -5 become 24, and 10000 becomes 720. The
  // last two cases rely on the 48 stored just before them, which a null or missing length must
  // leave in place.
  const std::vector<Case> cases{{R"({"offlineLeaseHours":1})", 24},  {R"({"offlineLeaseHours":10000})", 720},
                                {R"({"offlineLeaseHours":0})", 24},  {R"({"offlineLeaseHours":-5})", 24},
                                {R"({"offlineLeaseHours":48})", 48}, {R"({"offlineLeaseHours":null})", 48},
                                {"{}", 48}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    drive_.answer_heartbeats(Reply::json(200, c.answer));
    ASSERT_TRUE(run_on_runtime(core->handshake().handshake()));
    EXPECT_EQ(app_value(*core, kOfflineLeaseHours), c.stored);
  }
}

// The server contact is stamped in the store the heartbeat was sent for: a heartbeat of the
// session after a sign-out stamps its store, though no pass of that session ran yet; one
// answered only after the store was emptied and seeded again by the next session's pass leaves
// that store as its pass stamped it.
TEST_F(CoreHandshakeTest, AHeartbeatStampsOnlyTheStoreItWasSentFor) {
  auto core = seeded_core();
  ASSERT_TRUE(core->parts().store.purge_unless_unsent()) << "signed out";
  // Moves the clock off the time of the seeding pass, so that a stamp left from then cannot pass
  // for a new one.
  clock_->advance(std::chrono::hours(1));

  ASSERT_TRUE(run_on_runtime(core->handshake().handshake()));
  EXPECT_EQ(app_value(*core, kLastServerOkAt), now_secs()) << "sent after the sign-out";

  std::int64_t stamped_by_pass = 0;
  // Everything here happens while the heartbeat is still unanswered: the store is emptied, the
  // next session's pass fills it, and only then does the reply go out.
  firm_.handle("POST", std::string(kHeartbeat), [&](const tq::testing::RecordedRequest&) {
    core->parts().store.purge_unless_unsent();
    auto pulled = run_on_runtime(core->drive_sync().sync_down());
    // Taken before the clock moves on. If the late answer stamped the new store, the value would
    // be 3600 seconds higher than this one.
    stamped_by_pass = now_secs();
    EXPECT_TRUE(pulled) << pulled.error().to_string();
    clock_->advance(std::chrono::hours(1));
    return Reply::json(200, "{}");
  });
  ASSERT_TRUE(run_on_runtime(core->handshake().handshake()));
  EXPECT_EQ(app_value(*core, kLastServerOkAt), stamped_by_pass) << "answered after the store was emptied";
}

// The checks follow the answer without waiting, so the wipe must be complete by the time the error
// is returned. Unlike the offline wipe, a revocation also removes device.json.
TEST_F(CoreHandshakeTest, ARevokedDeviceIsWipedBeforeTheHandshakeFails) {
  auto core = seeded_core();
  drive_.answer_heartbeats(Reply::json(401, R"({"code":"device_revoked"})"));

  auto answer = run_on_runtime(core->handshake().handshake());

  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), ApiError::Kind::DeviceRevoked);
  EXPECT_EQ(stored(*core, "d1"), std::nullopt);
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
}

TEST_F(CoreHandshakeTest, TheLeaseStartsAtTheFirstQuestionAndRunsOutAtItsLength) {
  auto core = make_core();
  auto& lease = core->offline_lease();

  // With no contact stored, the question itself stores its time as the start, so a new
  // installation does not begin expired.
  EXPECT_FALSE(lease.expired_at(1'000'000));
  EXPECT_EQ(app_value(*core, kLastServerOkAt), 1'000'000) << "the first question starts the clock";
  EXPECT_FALSE(lease.expired_at(1'000'000));

  struct Case {
    std::optional<std::int64_t> hours;
    std::int64_t since;
    bool expired;
  };
  // The lease ends exactly at its length, not a second later. With none stored it is 336 hours, or
  // 1,209,600 s. A stored length is clamped on reading too: 10 counts as 24 hours (86,400 s) and
  // 1000 as 720 (2,592,000 s). A clock set back is tolerated up to 600 s; at 601 the lease counts
  // as expired, so turning the clock back cannot prolong it.
  const std::vector<Case> cases{{std::nullopt, 1'209'599, false}, {std::nullopt, 1'209'600, true},
                                {48, 172'799, false},             {48, 172'800, true},
                                {10, 86'399, false},              {10, 86'400, true},
                                {1000, 2'591'999, false},         {1000, 2'592'000, true},
                                {std::nullopt, -600, false},      {std::nullopt, -601, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hours.value_or(0)) + "h, " + std::to_string(c.since) + " s");
    if (c.hours) {
      set_app_value(*core, kOfflineLeaseHours, *c.hours);
    } else {
      // The last two cases follow one that stored 1000, which would otherwise still apply.
      ASSERT_TRUE((*core->parts().store.lock())->clear_app_meta(kOfflineLeaseHours));
    }
    // All cases measure from 1,000,000, which holds only because later questions do not move the
    // stored start.
    EXPECT_EQ(lease.expired_at(1'000'000 + c.since), c.expired);
  }
}

TEST_F(CoreHandshakeTest, TheOfflineWipeKeepsUnsentWorkAndTheDeviceAndRemovesTheRest) {
  auto core = seeded_core();
  {
    // Marks d1 as changed locally behind the store's back; the block closes this second connection
    // before the wipe runs.
    auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    syncstate::testing::exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id = 'd1'");
  }
  const auto& config = core->config();
  // The archive folder is there to show that the logs are treated differently: the log file goes
  // but the subfolder stays, while the other three directories disappear whole.
  for (const auto& folder : {config.cache_dir() / "fetch", config.message_attachments_dir(), config.print_spool_dir(),
                             config.logs_dir() / "archive"}) {
    fs::create_directories(folder);
  }
  tq::testing::write_file(config.cache_dir() / "fetch" / "d1.abc", "bytes");
  tq::testing::write_file(config.message_attachments_dir() / "a.pdf", "attachment");
  tq::testing::write_file(config.print_spool_dir() / "p.pdf", "print");
  tq::testing::write_file(config.logs_dir() / "tq-core.log", "log");

  core->session().offline_wipe();

  EXPECT_TRUE(stored(*core, "d1").has_value()) << "unsent work stays";
  EXPECT_TRUE(fs::exists(data_dir() / "device.json"));
  EXPECT_FALSE(fs::exists(config.cache_dir()));
  EXPECT_FALSE(fs::exists(config.message_attachments_dir()));
  EXPECT_FALSE(fs::exists(config.print_spool_dir()));
  EXPECT_FALSE(fs::exists(config.logs_dir() / "tq-core.log"));
  EXPECT_TRUE(fs::exists(config.logs_dir() / "archive"));
  // The device stays registered but the session does not: the access token is dropped.
  EXPECT_FALSE(core->parts().transport.access_token());
}

}  // namespace
}  // namespace tq::drived::testing

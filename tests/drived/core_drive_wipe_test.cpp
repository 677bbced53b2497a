// A revocation, a sign-out and the offline wipe each end what the store held for the session:
// whatever the service answers afterwards to a request sent before (a seed's snapshot, an
// edit, a fetch) writes nothing, neither into the emptied store nor into the Drive the next
// session seeds.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "core_drive_fixture.hpp"
#include "session/guard_gateway.hpp"
#include "tq/drived/session.hpp"
#include "tq/base/sha256.hpp"
#include "tq/drived/content_fetch.hpp"
#include "tq/drived/write_back.hpp"
#include "tq/testing/wait_until.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::RecordedRequest;
using tq::testing::Reply;

struct Wipe {
  const char* name;
  void (*run)(Core& core);
  ApiError::Kind pass_ends_with;  // what a pass the wipe cut short answers
};
void PrintTo(const Wipe& wipe, std::ostream* out) { *out << wipe.name; }

// Replies the service holds until the test lets them go, counting those held. The handlers
// share the state, so that one still held when the test ends finds it.
class HeldReplies {
 public:
  tq::testing::FakeFirm::Handler holding(std::function<Reply(const RecordedRequest&)> reply) {
    return [state = state_, reply = std::move(reply)](const RecordedRequest& request) {
      ++state->held;
      state->released.wait();
      return reply(request);
    };
  }
  bool wait_until_held(int count) {
    return tq::testing::wait_until([&] { return state_->held.load() >= count; }, 30s);
  }
  // Once only.
  void release() { state_->release.set_value(); }

 private:
  struct State {
    std::atomic<int> held{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class CoreDriveWipeTest : public CoreDriveFixture, public ::testing::WithParamInterface<Wipe> {
 protected:
  // Lets the held replies go before the fake stops, whatever the test's assertions did.
  void TearDown() override {
    if (!released_) held_.release();
    CoreDriveFixture::TearDown();
  }
  void release() {
    released_ = true;
    held_.release();
  }
  // A document whose bytes the service serves and whose digest the Drive holds.
  void serve(const std::string& id, const std::string& name, const std::string& bytes) {
    auto item = fake_document(id, "smith", name, "f1", base::sha256_hex(bytes));
    item.size = static_cast<std::int64_t>(bytes.size());
    drive_.add_item(std::move(item));
    drive_.set_content(id, bytes);
  }
  std::int64_t count(const std::string& sql) {
    auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    return syncstate::testing::int_of(db, sql);
  }

  HeldReplies held_;

 private:
  bool released_ = false;
};

TEST_P(CoreDriveWipeTest, ASeedWhoseSnapshotsAreAnsweredAfterTheWipeWritesNothing) {
  firm_.handle("GET", "/v1/drive/snapshot", held_.holding([](const RecordedRequest& request) {
    const auto client = std::string(request.query().substr(request.query().find('=') + 1));
    return Reply::json(200, R"({"anchor":1,"entries":[{"seq":1,"accountId":")" + client +
                                R"(","itemKind":"folder","itemId":"folder-of-)" + client +
                                R"(","op":"created","snapshot":{"name":"Tax"}}]})");
  }));
  auto core = make_core();
  auto seeding = base::spawn_future(core->drive_sync().sync_down());
  ASSERT_TRUE(held_.wait_until_held(2)) << "both clients' snapshots are asked for at once";

  GetParam().run(*core);
  release();

  ASSERT_EQ(seeding.wait_for(30s), std::future_status::ready);
  auto seeded = seeding.get();
  ASSERT_FALSE(seeded) << "the seed went on after the wipe";
  EXPECT_EQ(seeded.error().kind(), GetParam().pass_ends_with) << seeded.error().to_string();
  for (const char* table : {"nodes", "sync_cursor", "sync_deltas", "sync_meta", "populate_done"}) {
    EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), 0);
  EXPECT_TRUE(core->drive_sync().seed_progress().value().pending) << "the next pass seeds";
}

// A rename and a fetch are in flight when the wipe comes; the next session (the device
// registered again where the wipe forgot it) seeds its Drive and fetches a document of its own
// before the service answers them. The test waits for both answers before anything ends, since
// the core must outlive them.
TEST_P(CoreDriveWipeTest, AnEditOrAFetchAnsweredAfterTheWipeLeavesTheNextSessionsDriveAlone) {
  serve("d3", "Memo.pdf", "memo bytes");
  serve("d4", "Deed.pdf", "deed bytes");
  firm_.handle("PATCH", "/v1/documents/d3",
               held_.holding([](const RecordedRequest&) { return Reply::json(200, R"({"id":"d3","name":"Late.pdf"})"); }));
  firm_.handle("GET", "/v1/documents/d3/content",
               held_.holding([](const RecordedRequest&) { return Reply{.status = 200, .body = "memo bytes"}; }));
  auto core = seeded_core();
  auto renaming = base::spawn_future(core->write_back().rename("d3", "Late.pdf"));
  auto fetching = base::spawn_future(core->content_fetch().fetch_contents("d3"));
  const bool both_in_flight = held_.wait_until_held(2);
  std::optional<std::expected<SyncOutcome, ApiError>> reseeded;
  std::optional<std::expected<std::string, ApiError>> fetched;
  if (both_in_flight) {
    GetParam().run(*core);
    core->parts().transport.set_access_token("access-2");
    core->parts().transport.set_device_id("dev-2");
    reseeded = run_on_runtime(core->drive_sync().sync_down());
    fetched = run_on_runtime(core->content_fetch().fetch_contents("d4"));
  }
  release();
  ASSERT_EQ(renaming.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(fetching.wait_for(30s), std::future_status::ready);

  ASSERT_TRUE(both_in_flight);
  ASSERT_TRUE(*reseeded) << reseeded->error().to_string();
  ASSERT_TRUE(*fetched) << fetched->error().to_string();
  EXPECT_TRUE(renaming.get()) << "the service renamed it";
  EXPECT_TRUE(fetching.get()) << "the service sent the bytes";
  EXPECT_EQ(stored(*core, "d3")->name, "Memo.pdf") << "the last session's rename reached this one's Drive";
  EXPECT_EQ(core->content_fetch().eviction_candidates(0s), std::vector<std::string>{"d4"})
      << "the last session's fetch stamped this one's document";
}

INSTANTIATE_TEST_SUITE_P(
    EachWipe, CoreDriveWipeTest,
    ::testing::Values(Wipe{"Revocation",
                           [](Core& core) {
                             std::expected<void, ApiError> revoked = std::unexpected(ApiError::device_revoked());
                             static_cast<void>(core.session().gateway().guard_revoked(revoked));
                           },
                           ApiError::Kind::DeviceRevoked},
                      Wipe{"SignOut", [](Core& core) { ASSERT_TRUE(core.session().sign_out()); },
                           ApiError::Kind::Unauthenticated},
                      Wipe{"OfflineWipe", [](Core& core) { core.session().offline_wipe(); },
                           ApiError::Kind::Unauthenticated}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tq::drived::testing

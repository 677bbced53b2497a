// The feed's next page is asked for while the pass applies the current one, and a page that
// fails to apply drops the page read ahead of it.

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

#include "drive_sync_fixture.hpp"
#include "tq/testing/wait_until.hpp"

namespace tq::drived {
namespace {

using namespace testing;
using tq::testing::RecordedRequest;

std::string entry(std::int64_t seq, const std::string& account, const std::string& kind, const std::string& item,
                  const std::string& op, const std::string& snapshot) {
  return R"({"seq":)" + std::to_string(seq) + R"(,"accountId":")" + account + R"(","itemKind":")" + kind +
         R"(","itemId":")" + item + R"(","op":")" + op + R"(","snapshot":)" + snapshot + "}";
}

std::string page(std::int64_t latest, const std::vector<std::string>& entries) {
  std::string joined;
  for (const auto& one : entries) joined += (joined.empty() ? "" : ",") + one;
  return R"({"latestAnchor":)" + std::to_string(latest) + R"(,"entries":[)" + joined + "]}";
}

// The feed from `start` on: `first` for the page at `start`, then `ahead` for the page after it,
// which the service answers only once `release` was set. A grant in `first` waits on the
// client's snapshot, which the service answers only once the page after was asked for: a pass
// that asked for it only after applying `first` would wait for its snapshot in vain.
class CoreDriveReadAheadTest : public CoreDriveSyncTest {
 protected:
  void serve_feed(std::int64_t start, std::string first, std::string ahead) {
    const auto asked = asked_ahead_.get_future().share();
    const auto released = release_.get_future().share();
    firm_.handle("GET", "/v1/drive/changes",
                 [this, start, first, ahead, released](const RecordedRequest& request) {
                   if (request.query() == "anchor=" + std::to_string(start)) return Reply::json(200, first);
                   std::call_once(asked_once_, [this] { asked_ahead_.set_value(); });
                   released.wait();
                   return Reply::json(200, ahead);
                 });
    firm_.handle("GET", "/v1/drive/snapshot", [asked, start](const RecordedRequest&) {
      if (asked.wait_for(5s) != std::future_status::ready) return Reply::json(503, R"({"code":"unavailable"})");
      return Reply::json(200, R"({"entries":[],"nextCursor":null,"anchor":)" + std::to_string(start) + "}");
    });
  }

  std::promise<void> release_;

 private:
  std::promise<void> asked_ahead_;
  std::once_flag asked_once_;
};

TEST_F(CoreDriveReadAheadTest, ThePageIsAppliedWhileTheNextOneIsAskedFor) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.add_client({.id = "new", .name = "Newcomer"});
  serve_feed(start, page(start + 1, {entry(start + 1, "new", "account", "new", "subtree_granted", R"({"name":"Newcomer"})")}),
             page(start + 1, {}));

  auto pass = base::spawn_future(core->drive_sync().sync_down());

  ASSERT_TRUE(tq::testing::wait_until([&] { return core->drive_sync().current_sync_anchor() == start + 1; }, 30s))
      << "the page was not applied while the next one was held";
  EXPECT_EQ(names_in(*core, ""), (std::vector<std::string>{"Jones", "Smith", "new"}));
  EXPECT_EQ(pass.wait_for(0s), std::future_status::timeout) << "the pass ended without the next page";
  release_.set_value();
  const auto pulled = pass.get();
  ASSERT_TRUE(pulled) << pulled.error().to_string();
  EXPECT_EQ(pulled->anchor, start + 1);
}

// The stalling page's grant lets the page read ahead arrive before its last change fails.
TEST_F(CoreDriveReadAheadTest, APageThatFailsToApplyDropsThePageReadAheadOfIt) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  drive_.add_client({.id = "new", .name = "Newcomer"});
  // The last two entries move a folder under its own child: the store cannot take them.
  serve_feed(start,
             page(start + 3, {entry(start + 1, "new", "account", "new", "subtree_granted", R"({"name":"Newcomer"})"),
                              entry(start + 2, "smith", "folder", "f2", "created", R"({"name":"Sub","parentId":"f1"})"),
                              entry(start + 3, "smith", "folder", "f1", "moved", R"({"name":"Tax","parentId":"f2"})")}),
             page(start + 4, {entry(start + 4, "smith", "document", "d1", "renamed",
                                    R"({"name":"Ahead.pdf","parentId":"f1"})")}));
  release_.set_value();

  auto stalled = pull(*core);

  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error().kind(), ApiError::Kind::SyncStalled);
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), start + 2);
  EXPECT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"Sub", "Q1.pdf"})) << "the page read ahead was applied";
  EXPECT_EQ(firm_.requests_for("GET", "/v1/drive/changes").back().query(), "anchor=" + std::to_string(start + 3));
}

// The page read ahead answers that the device is revoked while the page waits for a granted
// client's snapshot, which the service sends once the wipe is done. Whatever the page still
// holds, nothing of it reaches the emptied store, and the pass says why it ended.
class CoreDriveRevokedAheadTest : public CoreDriveSyncTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CoreDriveRevokedAheadTest, ARevocationAnsweredToThePageReadAheadLeavesWhatAnyRevocationLeaves) {
  const bool then_a_change_that_cannot_apply = GetParam();
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  std::vector<std::string> entries{
      entry(start + 1, "new", "account", "new", "subtree_granted", R"({"name":"Newcomer"})")};
  if (then_a_change_that_cannot_apply) {
    entries.push_back(entry(start + 2, "new", "folder", "nf", "moved", R"({"name":"Inbox","parentId":"nf"})"));
  }
  const auto first = page(start + 2, entries);
  firm_.handle("GET", "/v1/drive/changes", [start, first](const RecordedRequest& request) {
    if (request.query() == "anchor=" + std::to_string(start)) return Reply::json(200, first);
    return Reply::json(401, R"({"code":"device_revoked"})");
  });
  const auto device_file = data_dir() / "device.json";
  firm_.handle("GET", "/v1/drive/snapshot", [device_file, start](const RecordedRequest&) {
    tq::testing::wait_until([&] { return !fs::exists(device_file); }, 10s);
    return Reply::json(200, R"({"anchor":)" + std::to_string(start) +
                                R"(,"entries":[{"seq":1,"accountId":"new","itemKind":"folder","itemId":"nf",)"
                                R"("op":"created","snapshot":{"name":"Inbox"}}]})");
  });

  auto pulled = pull(*core);

  ASSERT_FALSE(pulled);
  EXPECT_EQ(pulled.error().kind(), ApiError::Kind::DeviceRevoked) << pulled.error().to_string();
  EXPECT_FALSE(fs::exists(device_file));
  auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
  for (const char* table : {"nodes", "sync_cursor", "sync_deltas", "sync_meta", "populate_done"}) {
    EXPECT_EQ(syncstate::testing::int_of(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), 0);
  EXPECT_TRUE(core->drive_sync().seed_progress().value().pending) << "the next pass seeds";
}

INSTANTIATE_TEST_SUITE_P(WhatThePageStillHolds, CoreDriveRevokedAheadTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? std::string("AChangeThatCannotApply") : std::string("NothingMore");
});

}  // namespace
}  // namespace tq::drived

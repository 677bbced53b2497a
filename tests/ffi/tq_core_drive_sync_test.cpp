// The Drive's exported pulls against the fake service's Drive: outcomes and the seed's progress
// as the host receives them, an expired anchor as its own kind, and a cancelled core refusing
// every later pull without asking the service.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <tq/ffi.hpp>

#include "tq/testing/fake_drive.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

using tq::DriveSeedProgress;
using tq::FfiError;

// Runs an exported core's pulls against a fake Drive and compares the anchors, changes and
// progress it reports with the fake's own state. The first sync_down seeds the local store and
// moves the anchor from 0 to the fake's latest; changes_since then reports what happened after a
// given anchor. Each test fills the fake before that first pull.
class TqCoreDriveSyncTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override { register_device(); }

  tq::testing::FakeDrive drive_{firm_, "/v1"};
};

TEST_F(TqCoreDriveSyncTest, PullsAnswerTheHostsRecords) {
  drive_.add_client({.id = "smith", .name = "Smith"});
  drive_.add_item({.id = "d1", .account_id = "smith", .name = "Q1.pdf", .size = 3, .sha256 = std::string(64, 'a')});
  auto core = make_core();
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->drive_seed_progress().value().pending);
  EXPECT_EQ(core->current_sync_anchor(), 0);

  auto seeded = core->sync_down().get();

  ASSERT_TRUE(seeded) << seeded.error().to_string();
  EXPECT_EQ(seeded->anchor, drive_.latest_anchor());
  EXPECT_EQ(core->current_sync_anchor(), drive_.latest_anchor());
  EXPECT_EQ(core->drive_seed_progress().value(), (DriveSeedProgress{.pending = false, .done = 1, .total = 1}));

  // The anchor is kept before the rename, so the rename falls after it and d1 has to appear among
  // the changed ids.
  const auto anchor = core->current_sync_anchor();
  drive_.rename_item("d1", "Q2.pdf");
  auto since = core->changes_since(anchor).get();

  ASSERT_TRUE(since) << since.error().to_string();
  EXPECT_EQ(since->anchor, drive_.latest_anchor());
  EXPECT_NE(std::ranges::find(since->changed, "d1"), since->changed.end());
  EXPECT_TRUE(since->deleted.empty());
  // An anchor of -1 gets a kind of its own, so the host can tell it from a pull that merely
  // failed.
  auto expired = core->changes_since(-1).get();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), FfiError::Kind::AnchorExpired);
}

TEST_F(TqCoreDriveSyncTest, ACancelledCoreRefusesEveryLaterPullWithoutAskingTheService) {
  drive_.add_client({.id = "smith", .name = "Smith"});
  auto core = make_core();
  ASSERT_TRUE(core);
  ASSERT_TRUE(core->sync_down().get());
  // Counted after the successful pull, so the comparison below covers just the calls made once the
  // core is cancelled.
  const auto requests = firm_.requests().size();

  core->cancel_sync();
  auto refused = core->sync_down().get();

  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), FfiError::Kind::Failed);
  EXPECT_EQ(firm_.requests().size(), requests);
  // Asking from the current anchor still succeeds after the cancel, with an empty list of changes,
  // while sync_down is refused.
  auto local = core->changes_since(core->current_sync_anchor()).get();
  ASSERT_TRUE(local) << "answered from local state: " << local.error().to_string();
  EXPECT_TRUE(local->changed.empty());
}

}  // namespace

/*
 * Exercises the seeding of the store: begin_populate takes the account roots, populate_account
 * applies one account's snapshot with its anchor, and finish_populate returns the anchor from
 * which the feed resumes. Progress between these calls is kept in the file, so a seed can go on
 * after a reopen. The later tests cover the resets that make a new seed due and the owed reseed
 * that triggers one. Raw connections beside the store set up states and look at tables directly.
 */
#include <gtest/gtest.h>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

using Roots = std::vector<std::pair<std::string, std::string>>;

class PopulateTest : public StoreTest {
 protected:
  // The folder precedes the document that names it as parent, so the parent exists when the
  // document is applied. Client "a" gives the ids "a-f" and "a-d".
  std::vector<ServerChange> snapshot_of(const std::string& client) {
    return {created(NodeKind::folder, client, client + "-f", "Folder"),
            created(NodeKind::document, client, client + "-d", "doc.pdf", client + "-f")};
  }
  // REPLACE lets a test change the value again, as from 0 to 1, without deleting the row first.
  void set_pending(std::int64_t value) {
    auto db = raw();
    exec(db, "INSERT OR REPLACE INTO sync_meta VALUES ('populate_pending', " +
                 std::to_string(value) + ")");
  }
};

TEST_F(PopulateTest, RootsAloneNeedNoSeedUnlessOneIsPending) {
  EXPECT_TRUE(ok(store().needs_populate()));  // no rows at all
  ok(store().upsert_account_root("a", "A"));
  // One row counts as a seeded store while `populate_pending` is absent or 0; a value of 1
  // outweighs the rows.
  EXPECT_FALSE(ok(store().needs_populate()));
  set_pending(0);
  EXPECT_FALSE(ok(store().needs_populate()));
  set_pending(1);
  EXPECT_TRUE(ok(store().needs_populate()));
}

TEST_F(PopulateTest, SeedResumesTheFeedFromItsOldestSnapshot) {
  // The fields read as seed needed, accounts done and accounts in total.
  EXPECT_EQ(ok(store().populate_progress()), (PopulateProgress{true, 0, 0}));
  ok(store().begin_populate(Roots{{"a", "Alpha"}, {"b", "Beta"}}));
  // The floor stays at this sentinel while the seed runs and drops to the resume anchor only on
  // finishing.
  EXPECT_EQ(ok(store().anchor_floor()), Store::kNoAnchorAnswerable);
  auto effect = ok(store().populate_account("a", snapshot_of("a"), 120));
  EXPECT_EQ(effect.changed.front(), "a-f");
  ok(store().populate_account("b", snapshot_of("b"), 95));
  // The smaller of 120 and 95 wins. Resuming at 120 would skip changes 96 to 120 for "b"; resuming
  // at 95 merely repeats some for "a".
  EXPECT_EQ(ok(store().finish_populate()), 95);
  EXPECT_EQ(ok(store().anchor()), 95);
  EXPECT_EQ(ok(store().anchor_floor()), 95);
  EXPECT_FALSE(ok(store().needs_populate()));
  EXPECT_EQ(ok(store().populate_progress()), (PopulateProgress{false, 2, 2}));
  // Finishing clears the list of done accounts, although the progress above still reports 2 of 2.
  EXPECT_TRUE(ok(store().populated_accounts()).empty());
}

TEST_F(PopulateTest, InterruptedSeedKeepsItsProgressAcrossAReopen) {
  ok(store().begin_populate(Roots{{"a", "A"}, {"b", "B"}, {"c", "C"}}));
  ok(store().populate_account("a", snapshot_of("a"), 40));
  {
    auto reopened = open_store(db_path());
    ASSERT_TRUE(reopened);
    // Beginning again while a seed is pending continues it: "a" stays done and the resume anchor
    // stays 40, but root names are refreshed.
    ok(reopened->begin_populate(Roots{{"a", "A"}, {"b", "B renamed"}, {"c", "C"}}));
    EXPECT_EQ(ok(reopened->populated_accounts()), std::set<std::string>{"a"});
    EXPECT_EQ(ok(reopened->populate_progress()), (PopulateProgress{true, 1, 3}));
    EXPECT_EQ(ok(reopened->meta("populate_resume")), 40);
    EXPECT_EQ(ok(reopened->item("b"))->name, "B renamed");
  }
}

TEST_F(PopulateTest, FinishingWithoutAnyClientResumesFromZero) {
  // With no snapshot there is no anchor to take the minimum of, so the result falls back to 0.
  ok(store().begin_populate({}));
  EXPECT_EQ(ok(store().finish_populate()), 0);
  EXPECT_EQ(ok(store().anchor()), 0);
  EXPECT_EQ(ok(store().anchor_floor()), 0);
}

TEST_F(PopulateTest, ClientWhoseSnapshotFailsIsNeitherAppliedNorRecorded) {
  ok(store().begin_populate(Roots{{"a", "A"}}));
  auto bad = snapshot_of("a");
  // This third change is the one refused, so the two before it show whether the earlier inserts
  // are rolled back.
  bad.push_back(created(NodeKind::document, "a", "a-x", "x"));
  {
    auto db = raw();
    exec(db, "CREATE TRIGGER refuse BEFORE INSERT ON nodes WHEN NEW.remote_id = 'a-x' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  ASSERT_FALSE(store().populate_account("a", bad, 10));
  EXPECT_TRUE(ok(store().populated_accounts()).empty());
  EXPECT_EQ(ok(store().node_id_by_remote("a-f")), std::nullopt);
  EXPECT_EQ(ok(store().meta("populate_resume")), std::nullopt);
}

TEST_F(PopulateTest, ResetEmptiesTheProjectionButKeepsUploadsAndAppValues) {
  ok(store().upsert_account_root("a", "A"));
  ok(store().populate_account("a", snapshot_of("a"), 10));
  ok(store().record_deltas(10, ChangeEffect{{"a-f"}, {}}));
  ok(store().set_anchor(10));
  ok(store().remember_upload("drive:k", "u", "aa", 1, std::nullopt));
  ok(store().set_app_meta("offline_lease_hours", 72));
  ok(store().reset_for_reenumeration());

  EXPECT_TRUE(ok(store().needs_populate()));
  // Even the anchor just below the sentinel is refused after a reset.
  EXPECT_FALSE(ok(store().anchor_is_answerable(Store::kNoAnchorAnswerable - 1)));
  EXPECT_EQ(ok(store().anchor()), std::nullopt);
  EXPECT_NE(ok(store().upload_session("drive:k")), std::nullopt);
  EXPECT_EQ(ok(store().app_meta("offline_lease_hours")), 72);
  auto db = raw();
  // Counts cannot be negative, so a sum of 0 proves that each table is empty.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes") + int_of(db, "SELECT count(*) FROM sync_deltas") +
                int_of(db, "SELECT count(*) FROM populate_done"),
            0);
}

TEST_F(PopulateTest, OwedReseedIsTakenOnce) {
  // A new file comes from version 0 and so owes one.
  EXPECT_TRUE(ok(store().take_reseed_owed()));
  // Taking the mark also clears it.
  EXPECT_FALSE(ok(store().take_reseed_owed()));
}

TEST_F(PopulateTest, OwedReseedResetsTheProjectionAndIsThenSettled) {
  ok(store().upsert_account_root("a", "A"));
  EXPECT_TRUE(ok(store().reset_if_reseed_owed()));
  EXPECT_EQ(ok(store().node_id_by_remote("a")), std::nullopt);
  EXPECT_EQ(ok(store().meta("reseed_owed")), std::nullopt);
  ok(store().upsert_account_root("a", "A"));
  // With the mark gone the call does nothing, and the root added again survives.
  EXPECT_FALSE(ok(store().reset_if_reseed_owed()));
  EXPECT_NE(ok(store().node_id_by_remote("a")), std::nullopt);
}

TEST_F(PopulateTest, FailedResetLeavesTheReseedOwed) {
  apply(created(NodeKind::folder, "a", "f", "F"));
  {
    auto db = raw();
    // A queued operation keeps its row, so emptying the projection fails.
    exec(db,
         "INSERT INTO pending_ops(node_id, op, payload, idempotency_key) "
         "SELECT node_id, 'rename', '{}', 'k' FROM nodes WHERE remote_id = 'f'");
  }
  // Without ok() this tests whether the call failed, not the boolean a successful call would hold.
  EXPECT_FALSE(store().reset_if_reseed_owed());
  // The mark is kept along with the rows, so a later call can try the reset again.
  EXPECT_EQ(ok(store().meta("reseed_owed")), 1);
  EXPECT_NE(ok(store().node_id_by_remote("f")), std::nullopt);
}

}  // namespace
}  // namespace tq::syncstate::testing

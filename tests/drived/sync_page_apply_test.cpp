// One page of the change feed in one transaction: backfill requests, stalls that hold the
// anchor, and what the delta ring records.

#include "sync/page_apply.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "store_testing.hpp"

namespace tq::drived {
namespace {

using namespace syncstate;
using namespace syncstate::testing;

// Starts from a client "acc" that has a root but no contents, with the anchor at 100. The members
// below outlive a single run, so a second run on the same page and progress continues with what
// the first one gathered, as it would within one pass.
class PageApplyTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ok(store().upsert_account_root("acc", "Smith"));
    ok(store().set_anchor(100));
  }

  // Applies the page from `progress` in one transaction.
  drived::Run run(const FeedPage& page, PageProgress& progress) {
    // apply_page works on the fixture's own members through this state, which is why the tests can
    // inspect effect_, batch_ and healed_ after the run.
    const PageState state{healed_, effect_, batch_, edits_};
    auto result = store().transaction([&](Store& tx) { return apply_page(tx, page, progress, state); });
    EXPECT_TRUE(result) << result.error().debug_string();
    // A failed transaction is reported by the expectation above and then reads as RunDone, so the
    // test goes on instead of dereferencing an error.
    return result ? *result : drived::Run{RunDone{}};
  }

  // The feed entry that reads as `change` at `seq`.
  static api::ChangeEntry at(std::int64_t seq, const ServerChange& change) {
    // The seq comes from the argument and not from change.seq, so changes made by the shared
    // builders can be numbered freely in a page.
    const auto& state = change.snapshot;
    return {.seq = seq,
            .account_id = change.account_id,
            .item_kind = change.kind,
            .item_id = change.item_id,
            .op = change.op,
            .snapshot = {.name = state.name,
                         .parent_id = state.parent_id,
                         .size = state.size,
                         .sha256 = state.sha256,
                         .content_rev = state.content_rev,
                         .read_only = state.read_only},
            .occurred_at = state.modified_at};
  }

  // A store without an anchor reads as 0, which cannot be mistaken for the 100 that SetUp stores.
  std::int64_t stored_anchor() { return ok(store().anchor()).value_or(0); }

  // Maps a client id to the seq at which its tree snapshot was taken; an entry at or below that
  // seq is already contained in the snapshot.
  HealedClients healed_;
  ChangeEffect effect_;
  ClientLevelBatch batch_;
  ConfirmedEdits edits_;
};

TEST_F(PageApplyTest, AppliesEveryChangeRecordsTheRingAndMovesTheAnchor) {
  const FeedPage page{{at(101, created(NodeKind::folder, "acc", "f1", "Tax")),
                       at(102, created(NodeKind::document, "acc", "d1", "Q1.pdf", "f1"))},
                      110};
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  EXPECT_TRUE(std::holds_alternative<RunDone>(run(page, progress)));

  // The anchor takes the page's end, 110, and not the last entry's seq, 102. Nothing between the
  // two is left to fetch, while last_applied still tells which entry was really applied.
  EXPECT_EQ(stored_anchor(), 110);
  EXPECT_EQ(progress.last_applied, 102);
  EXPECT_EQ(ok(store().deltas_since(100)).changed, (std::vector<std::string>{"f1", "d1"}));
  EXPECT_EQ(effect_.changed.size(), 2u);
}

TEST_F(PageApplyTest, APageThatNamesNoPositionNeverRewindsTheAnchor) {
  // The page gives 0 as its end. Taking that literally would move the anchor from 100 back to 0,
  // so the last applied seq, 101, is used instead.
  const FeedPage page{{at(101, created(NodeKind::folder, "acc", "f1", "Tax"))}, 0};
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  run(page, progress);

  EXPECT_EQ(stored_anchor(), 101);
  EXPECT_EQ(page_end_anchor(page, progress), 101);
}

TEST_F(PageApplyTest, AGrantedClientWithoutContentsAsksForItsTreeFirst) {
  ok(store().upsert_account_root("new", "Jones"));
  const FeedPage page{{at(101, created(NodeKind::folder, "acc", "f1", "Tax")),
                       at(102, change(ServerOp::subtree_granted, NodeKind::account, "new", "new", snapshot("Jones"))),
                       at(103, created(NodeKind::folder, "acc", "f2", "Payroll"))},
                      110};
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  const auto first = run(page, progress);

  ASSERT_TRUE(std::holds_alternative<RunBackfill>(first));
  EXPECT_EQ(std::get<RunBackfill>(first).client, "new");
  EXPECT_EQ(std::get<RunBackfill>(first).seq, 102);
  // The index stays on the grant itself, which has not been applied. Entry 0 is behind it, so the
  // next run with the same progress begins at the grant and does not repeat f1.
  EXPECT_EQ(progress.index, 1u);
  EXPECT_EQ(stored_anchor(), 100) << "the anchor waits for the whole page";

  // Plays the caller's part after fetching the tree. The client still has no items in the store,
  // so this record is what keeps the second run from asking for the same tree again.
  healed_.insert_or_assign("new", 102);
  EXPECT_TRUE(std::holds_alternative<RunDone>(run(page, progress)));
  EXPECT_EQ(stored_anchor(), 110);
}

TEST_F(PageApplyTest, BackfillTests) {
  ok(store().upsert_account_root("acc2", "Brown"));
  apply(created(NodeKind::folder, "acc", "known", "Known"));
  struct Case {
    const char* name;
    ServerChange change;
    bool wanted;
  };
  // A missing folder is what calls for a tree: an unseen folder being renamed, or a parent the
  // store lacks. An unknown document whose parent is held needs none. A grant asks only when the
  // client has no contents, as with acc2, which has just its root. In the last three cases the
  // client id "known" belongs to a folder, so there is no client to fetch.
  const Case cases[] = {
      {"rename of an unseen folder", change(ServerOp::renamed, NodeKind::folder, "acc", "ghost", snapshot("G")), true},
      {"rename of a known folder", change(ServerOp::renamed, NodeKind::folder, "acc", "known", snapshot("K")), false},
      {"unknown document under a known folder",
       change(ServerOp::renamed, NodeKind::document, "acc", "doc", snapshot("D", "known")), false},
      {"change under a missing folder",
       change(ServerOp::created, NodeKind::document, "acc", "doc", snapshot("D", "ghost")), true},
      {"grant of a client with contents",
       change(ServerOp::subtree_granted, NodeKind::account, "acc", "acc", snapshot("Smith")), false},
      {"grant of an empty client",
       change(ServerOp::subtree_granted, NodeKind::account, "acc2", "acc2", snapshot("Brown")), true},
      {"grant of a client id a folder holds",
       change(ServerOp::subtree_granted, NodeKind::account, "known", "known", snapshot("Known")), false},
      {"change under a missing folder by a client id a folder holds",
       change(ServerOp::created, NodeKind::document, "known", "doc", snapshot("D", "ghost")), false},
      {"rename of an unseen folder by a client id a folder holds",
       change(ServerOp::renamed, NodeKind::folder, "known", "ghost", snapshot("G")), false},
  };
  // A change the store refuses for crossing the client boundary is passed over, never healed.
  const auto wanted = [&](const ServerChange& change) {
    auto met = store().surroundings(change);
    // Any other error counts as wanted, so an unexpected failure shows up as a mismatch in the
    // cases that expect false.
    if (!met) return !met.error().crosses_client_boundary();
    return ok(backfill_wanted(store(), change, *met));
  };
  for (const auto& c : cases) EXPECT_EQ(wanted(c.change), c.wanted) << c.name;
}

TEST_F(PageApplyTest, AChangeThatCannotBeAppliedStallsWithTheAnchorHeld) {
  apply(created(NodeKind::folder, "acc", "f1", "Tax"));
  apply(created(NodeKind::folder, "acc", "f2", "Sub", "f1"));
  // Moving a folder under its own child cannot be applied.
  const FeedPage page{{at(101, created(NodeKind::document, "acc", "d1", "a.pdf", "f1")),
                       at(102, change(ServerOp::moved, NodeKind::folder, "acc", "f1", snapshot("Tax", "f2")))},
                      110};
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  const auto result = run(page, progress);

  // A stall is an ordinary result of the transaction and not an error, so the transaction commits
  // and the anchor can still advance over the entries before the stall.
  ASSERT_TRUE(std::holds_alternative<RunStalled>(result));
  EXPECT_EQ(std::get<RunStalled>(result).seq, 102);
  // The anchor stops at the last applied entry, 101, instead of the page's end, 110. Moving on to
  // 110 would skip the change at 102 for good.
  EXPECT_EQ(stored_anchor(), 101);
  EXPECT_EQ(progress.held_anchor(), 101);
}

TEST_F(PageApplyTest, AnEntryThatCannotBeTakenIsPassedOverAndItsClientOwedAHeal) {
  ok(store().upsert_account_root("jones", "Jones"));
  FeedPage page{{at(101, created(NodeKind::folder, "acc", "f1", "Tax")),
                 // Another client's root taken for a folder of this one.
                 at(103, created(NodeKind::folder, "acc", "jones", "Jones")),
                 at(105, created(NodeKind::document, "acc", "d1", "Q1.pdf", "f1"))},
                110};
  // Positions count places in the page as received, with readable and unreadable entries together:
  // 101, the unread 102, 103, the unread one without a seq, then 105. That makes five places, so
  // the index must end at 5 although only three entries were readable.
  page.unread = {{.position = 1, .seq = 102, .account_id = "brown", .item_id = "x", .error = "unknown item kind"},
                 {.position = 3, .seq = std::nullopt, .account_id = std::nullopt, .item_id = std::nullopt,
                  .error = "required value is missing at seq"}};
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  EXPECT_TRUE(std::holds_alternative<RunDone>(run(page, progress)));

  EXPECT_EQ(progress.index, 5u);
  EXPECT_EQ(progress.last_applied, 105);
  EXPECT_EQ(stored_anchor(), 110);
  // acc owes a heal for the refused entry 103, and brown for the unread 102 even though it has no
  // root here. The other unread entry names neither client nor item, so there is nobody to charge
  // it to.
  EXPECT_EQ(ok(store().owed_heals()), (std::set<std::string>{"acc", "brown"}));
  EXPECT_EQ(ok(store().item("d1"))->parent_id, "f1");
  EXPECT_EQ(ok(store().item("jones"))->kind, NodeKind::account_root);
  EXPECT_EQ(ok(store().deltas_since(100)).changed, (std::vector<std::string>{"f1", "d1"}));
}

// One entry that did not read, at the start of a page that ends at 110.
TEST_F(PageApplyTest, APassedOverEntryOwesItsClientAHealUnlessASnapshotOfThisPassHoldsIt) {
  apply(created(NodeKind::document, "acc", "d0", "Old.pdf"));
  struct Case {
    const char* name;
    HealedClients healed;
    std::optional<std::int64_t> seq;
    std::optional<std::string> account;
    std::optional<std::string> item;
    std::set<std::string> owed;
  };
  // A snapshot covers an entry when its seq is at least the entry's: 102 covers 102, 101 does not.
  // An entry without a seq may lie anywhere up to the page's end, so only a snapshot at 110 covers
  // it and one at 105 does not. Without a client id, the stored row of the item supplies the
  // client, as d0 leads to acc. A client id that is really an item's owes nothing.
  const Case cases[] = {
      {"a client not healed in this pass", {}, 102, "acc", "x", {"acc"}},
      {"a snapshot taken after it", {{"acc", 105}}, 102, "acc", "x", {}},
      {"a snapshot taken at it", {{"acc", 102}}, 102, "acc", "x", {}},
      {"a snapshot older than it", {{"acc", 101}}, 102, "acc", "x", {"acc"}},
      {"another client's snapshot", {{"brown", 105}}, 102, "acc", "x", {"acc"}},
      {"no seq, in a page that ends after the snapshot", {{"acc", 105}}, std::nullopt, "acc", "x", {"acc"}},
      {"no seq, in a page the snapshot holds whole", {{"acc", 110}}, std::nullopt, "acc", "x", {}},
      {"no client, its item a row of one", {}, 102, std::nullopt, "d0", {"acc"}},
      {"a client id that an item holds", {}, 102, "d0", "x", {}},
      {"no client, its item unknown", {}, 102, std::nullopt, "x", {}},
      {"no client and no item", {}, 102, std::nullopt, std::nullopt, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    healed_ = c.healed;
    FeedPage page{{}, 110};
    page.unread = {{.position = 0, .seq = c.seq, .account_id = c.account, .item_id = c.item, .error = "unreadable"}};
    PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

    EXPECT_TRUE(std::holds_alternative<RunDone>(run(page, progress)));

    EXPECT_EQ(ok(store().owed_heals()), c.owed);
    // The anchor moves on whether or not a heal is owed; the stored debt is what remembers the
    // entry once the feed has passed it.
    EXPECT_EQ(stored_anchor(), 110);
    // The cases share one store, so a debt left behind would show up in the next case. The largest
    // seq settles it whatever seq it was recorded at.
    for (const auto& client : c.owed) ok(store().settle_heal(client, std::numeric_limits<std::int64_t>::max()));
  }
}

TEST_F(PageApplyTest, AChangeUnderAClientIdAFolderHoldsIsPassedOverWithoutATreeRead) {
  apply(created(NodeKind::folder, "acc", "f1", "Tax"));
  apply(created(NodeKind::document, "acc", "d1", "Q1.pdf", "f1"));
  // f1 is a folder of acc, yet the first three entries use it as a client id. Taken at face value,
  // the grant or the missing parent "ghost" could ask for a tree, and the revocation could remove
  // f1 with its contents. The last entry is valid and shows that the page carries on after them.
  const FeedPage page{{at(101, change(ServerOp::subtree_granted, NodeKind::account, "f1", "f1", snapshot("Tax"))),
                       at(102, created(NodeKind::document, "f1", "x1", "Filed.pdf", "ghost")),
                       at(103, change(ServerOp::subtree_revoked, NodeKind::account, "f1", "f1", snapshot(""))),
                       at(104, created(NodeKind::document, "acc", "d2", "Q2.pdf", "f1"))},
                      110};
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  ASSERT_TRUE(std::holds_alternative<RunDone>(run(page, progress)));

  EXPECT_EQ(stored_anchor(), 110);
  EXPECT_TRUE(ok(store().owed_heals()).empty()) << "no client's tree would tell what these entries meant";
  // A revocation of a real client is noted in this batch with its seq; one that names a folder
  // must leave no trace there.
  EXPECT_TRUE(batch_.empty());
  EXPECT_EQ(ok(store().item("d1")).value().parent_id, "f1");
  EXPECT_EQ(ok(store().item("d2")).value().parent_id, "f1");
  EXPECT_EQ(ok(store().item("x1")), std::nullopt);
  // f1 and d1 were applied directly, without being filed in the ring, so d2 is the only item that
  // this page adds to it.
  EXPECT_EQ(ok(store().deltas_since(100)).changed, (std::vector<std::string>{"d2"}));
}

TEST_F(PageApplyTest, ARevocationLetsALaterGrantAskForTheTreeAgain) {
  ok(store().upsert_account_root("new", "Jones"));
  // The client counts as healed before the page starts, at a seq below both of its entries.
  healed_.insert_or_assign("new", 100);
  const FeedPage page{{at(101, change(ServerOp::subtree_revoked, NodeKind::account, "new", "new", snapshot("Jones"))),
                       at(102, change(ServerOp::subtree_granted, NodeKind::account, "new", "new", snapshot("Jones")))},
                      110};
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  const auto result = run(page, progress);

  ASSERT_TRUE(std::holds_alternative<RunBackfill>(result));
  EXPECT_EQ(std::get<RunBackfill>(result).seq, 102);
  // The revocation at 101 drops the heal record, since the snapshot behind it no longer describes
  // what the store holds.
  EXPECT_FALSE(healed_.contains("new"));
  // Only the revocation is noted, with its own seq. The grant at 102 is still waiting for the tree
  // and has not been applied.
  EXPECT_EQ(batch_, (ClientLevelBatch{{"new", 101}}));
}

// Adds ring rows older than the page, so that tests can ask what readers at earlier anchors are
// told once a page full of clashing names has been applied.
class NamesakePageTest : public PageApplyTest {
 protected:
  // A folder and one document in it, filed in the ring at seqs 96 and 98.
  static void file_folder(Store& store) {
    const std::vector<ServerChange> before{created(NodeKind::folder, "acc", "f", "F"),
                                           created(NodeKind::folder, "acc", "g", "G"),
                                           created(NodeKind::document, "acc", "old", "SCAN.pdf", "f")};
    for (std::size_t i = 0; i < before.size(); ++i) {
      // Files f at 96, g at 97 and old at 98. A reader at 95 is therefore owed all three, one at
      // 97 only old, and one at 100 none of them.
      ok(store.record_deltas(95 + static_cast<std::int64_t>(i) + 1, ok(store.apply_change_atomic(before[i]))));
    }
  }
  // `count` new documents in "f" whose names differ only in letter case.
  static std::vector<ServerChange> namesakes(int count) {
    std::vector<ServerChange> changes;
    for (int i = 0; i < count; ++i) {
      changes.push_back(
          created(NodeKind::document, "acc", "scan-" + std::to_string(i), i % 2 ? "Scan.pdf" : "scan.PDF", "f"));
    }
    return changes;
  }
  // The page of `changes`, numbered from seq 101.
  static FeedPage page_of(std::vector<ServerChange>& changes) {
    FeedPage page{{}, 400};
    for (std::size_t i = 0; i < changes.size(); ++i) {
      // The number is written back into the caller's list, so that the same changes can later be
      // filed one at a time under the same seqs. With 210 changes the last is 310, still below the
      // page's end of 400.
      changes[i].seq = 101 + static_cast<std::int64_t>(i);
      page.entries.push_back(at(changes[i].seq, changes[i]));
    }
    return page;
  }
  void SetUp() override {
    PageApplyTest::SetUp();
    file_folder(store());
  }
};

TEST_F(NamesakePageTest, APageOfNamesakesKeepsEveryEarlierAnchor) {
  // Each namesake touches all those before it: filed one at a time, 210 of them would take
  // 22 000 ring rows, and the trim would then expire every anchor before the page.
  auto changes = namesakes(210);
  const auto page = page_of(changes);
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  EXPECT_TRUE(std::holds_alternative<RunDone>(run(page, progress)));

  auto db = raw();
  // The bound is 430 rows, about two for each change, so the ring may grow in step with the page
  // but not with the square of its length.
  EXPECT_LT(int_of(db, "SELECT count(*) FROM sync_deltas"), 2 * 210 + 10);
  for (const std::int64_t anchor : {95, 97, 100}) {
    SCOPED_TRACE(anchor);
    EXPECT_TRUE(ok(store().anchor_is_answerable(anchor)));
  }
  const auto since = ok(store().deltas_since(100));
  // No change names "old", but its name SCAN.pdf differs from the newcomers' only in letter case,
  // so their arrival touches it as well.
  std::set<std::string> expected{"old"};
  for (const auto& change : changes) expected.insert(change.item_id);
  EXPECT_EQ(std::set<std::string>(since.changed.begin(), since.changed.end()), expected);
}

TEST_F(NamesakePageTest, EveryEarlierAnchorIsAnsweredAsWhenEachChangeStampedItsOwnGroups) {
  auto changes = namesakes(40);
  // These replace creations, so scan-10, for one, never exists. Their targets come earlier:
  // scan-4, scan-5 and scan-6 are created at indexes 4 to 6, and "old" by the fixture. Between
  // them they take items out of the group in "f" by rename, trashing and move, and the last one
  // gives the moved scan-6 a namesake in "g".
  changes[10] = change(ServerOp::renamed, NodeKind::document, "acc", "scan-4", snapshot("Other.pdf", "f"));
  changes[20] = change(ServerOp::trashed, NodeKind::document, "acc", "scan-5", snapshot(""));
  changes[21] = change(ServerOp::renamed, NodeKind::document, "acc", "old", snapshot("Moved.pdf", "f"));
  changes[22] = change(ServerOp::moved, NodeKind::document, "acc", "scan-6", snapshot("Scan.pdf", "g"));
  changes[30] = created(NodeKind::document, "acc", "g-twin", "SCAN.PDF", "g");
  const auto page = page_of(changes);
  // The same changes applied and filed one at a time, each stamping its own groups.
  StoreFile one_at_a_time;
  auto& apart = one_at_a_time.store();
  ok(apart.upsert_account_root("acc", "Smith"));
  file_folder(apart);
  // Both databases are treated alike after the common setup and before the first change, so any
  // later difference comes from how the changes were applied.
  age_stamps(db_path());
  age_stamps(one_at_a_time.db());
  ChangeEffect filed_apart;
  for (const auto& change : changes) {
    auto effect = ok(apart.apply_change_atomic(change));
    ok(apart.record_deltas(change.seq, effect));
    // The effect is moved from here, so it has to be filed in the ring first.
    filed_apart.append(std::move(effect));
  }
  PageProgress progress{.page_start = 100, .index = 0, .last_applied = std::nullopt};

  EXPECT_TRUE(std::holds_alternative<RunDone>(run(page, progress)));

  EXPECT_EQ(rows_and_stamps(db_path()), rows_and_stamps(one_at_a_time.db()));
  using Ids = std::set<std::string>;
  for (const std::int64_t anchor : {95, 97, 100}) {
    SCOPED_TRACE(anchor);
    const auto since = ok(store().deltas_since(anchor));
    const auto expected = ok(apart.deltas_since(anchor));
    // Compared as sets, because a page filed as a whole may list the touched items in another
    // order than changes filed one by one.
    EXPECT_EQ(Ids(since.changed.begin(), since.changed.end()), Ids(expected.changed.begin(), expected.changed.end()));
    EXPECT_EQ(since.deleted, expected.deleted);
  }
  // The pass's own lists name the same items, but for one touched and then removed, which the
  // ring reports removed either way.
  const auto still_there = [](const ChangeEffect& effect) {
    Ids ids(effect.changed.begin(), effect.changed.end());
    // scan-5 is such an item: created at seq 106 and trashed at 121, it can stand in both lists of
    // one effect.
    for (const auto& id : effect.deleted) ids.erase(id);
    return ids;
  };
  EXPECT_EQ(still_there(effect_), still_there(filed_apart));
  EXPECT_EQ(effect_.deleted, filed_apart.deleted);
}

}  // namespace
}  // namespace tq::drived

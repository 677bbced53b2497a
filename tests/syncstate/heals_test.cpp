// A client's tree read whole again: what its snapshot no longer lists leaves the projection
// unless it holds unsent work, and a client owed such a reading stays owed until a snapshot
// that holds the skipped change is applied.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

std::set<std::string> as_set(const std::vector<std::string>& ids) { return {ids.begin(), ids.end()}; }

// Smith's tree:                 Jones's tree:
//   f1 Tax/ d1                    o1
//   d2 Lease.pdf, d6 LEASE.pdf
//   f2 Drafts/ d3 (unsent edit)
//   f3 Old/ d4
//   d5 (queued operation), a row made here without a server id
class UnlistedRowsTest : public ::testing::Test {
 protected:
  // What a complete snapshot of Smith's tree would list. The client root and the row without a
  // server id are not in it, and neither may be removed for being unlisted.
  static const inline std::set<std::string> kEveryItem{"f1", "d1", "d2", "d6", "f2", "d3", "f3", "d4", "d5"};

  // Expects a path with no database yet. Folders are created before what they hold, since a
  // document whose parent is unknown would land at the client's top.
  Store fill(const std::filesystem::path& path) {
    auto store = open_store(path);
    EXPECT_TRUE(store) << store.error().to_string();
    for (const auto& change :
         {created(NodeKind::folder, "smith", "f1", "Tax"), created(NodeKind::document, "smith", "d1", "Q1.pdf", "f1"),
          created(NodeKind::document, "smith", "d2", "Lease.pdf"),
          created(NodeKind::document, "smith", "d6", "LEASE.pdf"), created(NodeKind::folder, "smith", "f2", "Drafts"),
          created(NodeKind::document, "smith", "d3", "Memo.docx", "f2"),
          created(NodeKind::folder, "smith", "f3", "Old"), created(NodeKind::document, "smith", "d4", "Kept.pdf", "f3"),
          created(NodeKind::document, "smith", "d5", "Queued.pdf"),
          created(NodeKind::document, "jones", "o1", "Deed.pdf")}) {
      ok(store->apply_change_atomic(change));
    }
    // Written past the store, as these states come from local work and not from the server: an
    // unsent edit on d3, an operation waiting for d5, and a document with no remote_id.
    auto db = raw_connection(path);
    exec(db,
         "UPDATE nodes SET local_dirty = 1 WHERE remote_id = 'd3';"
         "INSERT INTO pending_ops(node_id, op, payload, idempotency_key) "
         "SELECT node_id, 'rename', '{}', 'k' FROM nodes WHERE remote_id = 'd5';"
         "INSERT INTO nodes(account_id, parent_node, kind, name, updated_at) "
         "SELECT 'smith', node_id, 'document', 'New.pdf', 'x' FROM nodes WHERE remote_id = 'smith';");
    return std::move(*store);
  }

  TempDir dir_;
};

TEST_F(UnlistedRowsTest, WhatTheSnapshotNoLongerListsLeavesUnlessItHoldsUnsentWork) {
  // Builds the snapshot from what is missing, so each case names just the absent ids.
  const auto all_but = [](std::set<std::string> absent) {
    std::set<std::string> listed;
    for (const auto& id : kEveryItem) {
      if (!absent.contains(id)) listed.insert(id);
    }
    return listed;
  };
  // "deleted" and "touched" are the expected effect: the rows removed, and the rows that stay but
  // lose a namesake.
  struct Case {
    const char* name;
    std::set<std::string> listed;
    std::vector<std::string> deleted;
    bool in_order;  // rows at one depth go in whatever order the database yields
    std::set<std::string> touched;
  };
  // Removal works from the deepest rows up, so a folder goes only once it is empty. d3's unsent
  // edit therefore keeps f2 as well, and the listed d4 keeps f3. With nothing listed, d1 and d4 go
  // before d2, d6, f1 and f3, while f2, d3 and d5 stay.
  const Case cases[] = {
      {"everything listed", kEveryItem, {}, true, {}},
      {"an absent document, its namesake touched", all_but({"d2"}), {"d2"}, true, {"d6"}},
      {"an absent folder after what it held", all_but({"f1", "d1"}), {"d1", "f1"}, true, {}},
      {"an absent folder holding a listed row stays", all_but({"f3"}), {}, true, {}},
      {"an unsent edit stays, and the folder above it", all_but({"f2", "d3"}), {}, true, {}},
      {"a queued operation stays", all_but({"d5"}), {}, true, {}},
      {"nothing listed", {}, {"d1", "d4", "d2", "d6", "f1", "f3"}, false, {"d6", "d2"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A database of its own for each case, because a removal would change what the next one starts
    // from.
    const auto path = dir_.file("case" + std::to_string(n++) + ".sqlite3");
    auto store = fill(path);

    const auto effect = ok(store.remove_unlisted_rows("smith", c.listed));

    if (c.in_order) {
      EXPECT_EQ(effect.deleted, c.deleted);
    } else {
      EXPECT_EQ(as_set(effect.deleted), as_set(c.deleted));
    }
    // With nothing listed, d2 and d6 both go, and whichever leaves first may report the other as
    // touched. Here the expected ids are therefore an upper bound; the check below makes it exact
    // for the ordered cases. Both sides are sets, which gives includes the sorted ranges it needs.
    EXPECT_TRUE(std::ranges::includes(c.touched, as_set(effect.changed)));
    if (c.in_order) {
      EXPECT_EQ(as_set(effect.changed), c.touched);
    }
    auto db = raw_connection(path);
    // Looks in the table itself, so the reported effect and the rows really left have to agree.
    for (const auto& id : kEveryItem) {
      const bool gone = std::ranges::find(c.deleted, id) != c.deleted.end();
      EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE remote_id = '" + id + "'"), gone ? 0 : 1) << id;
    }
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE remote_id IS NULL"), 1) << "a row made here stays";
    // Jones's root and o1. Neither is in the snapshot, but it speaks for Smith alone.
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE account_id = 'jones'"), 2) << "another client is untouched";
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE remote_id = 'smith'"), 1) << "the root stays";
  }
}

using HealsOwedTest = StoreTest;

// The seq is that of the skipped change. Owing 3 after 5 leaves the debt at 5, so a snapshot at 4
// doesn't settle it and one at 5 does.
TEST_F(HealsOwedTest, ADebtKeepsItsNewestSeqUntilASnapshotThatHoldsItSettlesIt) {
  ok(store().owe_heal("smith", 5));
  ok(store().owe_heal("smith", 3));
  ok(store().owe_heal("jones", 7));
  EXPECT_EQ(ok(store().owed_heals()), (std::set<std::string>{"jones", "smith"}));

  ok(store().settle_heal("smith", 4));
  EXPECT_EQ(ok(store().owed_heals()), (std::set<std::string>{"jones", "smith"})) << "a snapshot older than the skip";
  ok(store().settle_heal("smith", 5));
  EXPECT_EQ(ok(store().owed_heals()), (std::set<std::string>{"jones"}));
  // Settling a client that owes nothing succeeds and leaves the other debts alone.
  ok(store().settle_heal("brown", 100));
  EXPECT_EQ(ok(store().owed_heals()), (std::set<std::string>{"jones"}));
}

// No snapshot settles the debt here: the reset alone clears it.
TEST_F(HealsOwedTest, StartingOverForgivesEveryDebt) {
  ok(store().owe_heal("smith", 5));

  ok(store().reset_for_reenumeration());

  EXPECT_TRUE(ok(store().owed_heals()).empty()) << "the seed reads every client whole";
}

// The debts are facts of the projection's metadata, beside the app's own values.
TEST_F(HealsOwedTest, DebtsLiveBesideTheOtherFactsAndTouchNoneOfThem) {
  ok(store().set_app_meta("last_server_ok_at", 10));
  ok(store().owe_heal("smith", 5));
  // An id with wildcard characters must be taken literally, both when it is looked up and when the
  // debts are listed.
  ok(store().owe_heal("a*b_c%", 2));  // the characters of patterns
  EXPECT_EQ(ok(store().owed_heal("smith")), 5);
  EXPECT_EQ(ok(store().owed_heal("a*b_c%")), 2);
  // An id that is only the beginning of an owed one has no debt of its own.
  EXPECT_EQ(ok(store().owed_heal("a")), std::nullopt);
  EXPECT_EQ(ok(store().owed_heals()), (std::set<std::string>{"a*b_c%", "smith"}));

  ok(store().reset_for_reenumeration());

  EXPECT_TRUE(ok(store().owed_heals()).empty());
  // The reset clears the debts without clearing the app's value stored beside them.
  EXPECT_EQ(ok(store().app_meta("last_server_ok_at")), 10);
}

}  // namespace
}  // namespace tq::syncstate::testing

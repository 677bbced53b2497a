// A batch restamps each collision group it touches once, at its end: the rows, the stamps that
// moved and what the ring answers are those of the same changes applied one at a time, and a
// group of n namesakes costs n ids, not n²/2.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

using Changes = std::vector<ServerChange>;
using Ids = std::set<std::string>;

// The builders here use the one account "acc" and leave seq at its default of 1.
ServerChange renamed(std::string item, std::string name, std::string parent) {
  return change(ServerOp::renamed, NodeKind::document, "acc", std::move(item),
                snapshot(std::move(name), std::move(parent)));
}
ServerChange trashed(std::string item) {
  return change(ServerOp::trashed, NodeKind::document, "acc", std::move(item), snapshot(""));
}
ServerChange doc(std::string item, std::string name, std::string parent = "f") {
  return created(NodeKind::document, "acc", std::move(item), std::move(name), std::move(parent));
}

// The items differ in id but share name and parent, so they all fall into one collision group.
Changes namesakes(int count, const std::string& name, const std::string& parent = "f") {
  Changes changes;
  for (int i = 0; i < count; ++i) changes.push_back(doc("scan-" + std::to_string(i), name, parent));
  return changes;
}

// The parents that the documents below name; a case puts them first so that they exist when a
// document arrives.
Changes folders() {
  return {created(NodeKind::folder, "acc", "f", "F"), created(NodeKind::folder, "acc", "g", "G")};
}

Changes concat(Changes head, const Changes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// `before` is applied one change at a time to both files and only sets the scene; `batch` is what
// the two ways of applying are compared on.
struct BatchCase {
  const char* what;
  Changes before;
  Changes batch;
};

TEST(TouchedGroups, ABatchEndsAsItsChangesAppliedOneAtATime) {
  // Names that differ only in case share a group. In the second case a1 leaves the "a.txt" group
  // and a2 is trashed, so a3 is left to be joined by a4, while a1 under its new name is joined by
  // b2: one batch touches two groups, and a1 belongs to both in turn.
  const BatchCase cases[] = {
      {"namesakes join a group one after another", concat(folders(), {doc("old", "SCAN.pdf")}),
       namesakes(5, "Scan.pdf")},
      {"a member renamed away, one trashed, one joining",
       concat(folders(), {doc("a1", "a.txt"), doc("a2", "A.txt"), doc("a3", "a.TXT")}),
       {renamed("a1", "b.txt", "f"), trashed("a2"), doc("a4", "A.Txt"), doc("b2", "B.txt")}},
      {"a member moved to another folder's group and its place taken",
       concat(folders(), {doc("x1", "x.pdf"), doc("x2", "X.pdf", "g")}),
       {renamed("x1", "x.pdf", "g"), doc("x3", "x.PDF"), doc("x4", "X.PDF", "g")}},
      {"the last namesake's own change stamps it, no later touch",
       concat(folders(), {doc("r1", "r.pdf")}), {doc("r2", "R.pdf"), doc("r3", "r.PDF")}},
      {"a group whose folder is trashed after it was touched",
       concat(folders(), {doc("k1", "k.pdf", "g")}),
       {doc("k2", "K.pdf", "g"), change(ServerOp::trashed, NodeKind::folder, "acc", "g", snapshot(""))}},
      {"a change that touches nothing", folders(), {doc("lone", "lone.pdf")}},
  };
  for (const auto& [what, before, batch] : cases) {
    SCOPED_TRACE(what);
    StoreFile together, apart;
    for (const auto& change : before) {
      ok(together.store().apply_change_atomic(change));
      ok(apart.store().apply_change_atomic(change));
    }
    // Ageing comes after the setup and before the batch, so a stamp that differs from kAgedStamp
    // was written by the changes under test.
    age_stamps(together.db());
    age_stamps(apart.db());

    // Both filed in the ring under one seq, as a client's heal files its snapshot.
    const auto batched = ok(together.store().apply_batch(batch));
    ok(together.store().record_deltas(7, batched));
    ChangeEffect each;
    // Each single effect is appended in the order of the changes, which makes `each` the
    // counterpart of the batch's one effect.
    for (const auto& change : batch) each.append(ok(apart.store().apply_change_atomic(change)));
    ok(apart.store().record_deltas(7, each));

    EXPECT_EQ(rows_and_stamps(together.db()), rows_and_stamps(apart.db()));
    // Asking from 6 takes in the entry just filed under 7.
    const auto reported = ok(together.store().deltas_since(6));
    const auto expected = ok(apart.store().deltas_since(6));
    // Compared as sets: applied singly, a group is restamped on each touch and its ids repeat,
    // while the batch lists them once at its end. Order and repeats may differ, the ids may not.
    EXPECT_EQ(Ids(reported.changed.begin(), reported.changed.end()), Ids(expected.changed.begin(), expected.changed.end()));
    EXPECT_EQ(reported.deleted, expected.deleted);
    EXPECT_EQ(batched.changed.front(), each.changed.front()) << "the changes' own ids come first";
  }
}

// Restamping the group after each change would list the i-1 earlier namesakes for the i-th one:
// 300 · 299 / 2 = 44 850 ids in all. With one restamp at the end, 300 namesakes give at most 600.
TEST(TouchedGroups, NamesakesFiledTogetherListEachIdAtMostTwice) {
  // Its own change lists a namesake once, and its group's one restamp once more.
  constexpr int kNamesakes = 300;
  using Apply = std::function<StateResult<ChangeEffect>(Store&, const Changes&)>;
  // Both ways in are wrapped to the same signature, so the same changes and limits hold for each.
  const std::pair<const char*, Apply> roads[] = {
      {"a batch", [](Store& s, const Changes& changes) { return s.apply_batch(changes); }},
      {"a client's snapshot in a seed",
       [](Store& s, const Changes& changes) { return s.populate_account("acc", changes, 10); }},
  };
  for (const auto& [road, apply_all] : roads) {
    SCOPED_TRACE(road);
    StoreFile file;
    const auto effect = ok(apply_all(file.store(), concat(folders(), namesakes(kNamesakes, "Scan.pdf"))));
    std::map<std::string, int> listed;
    for (const auto& id : effect.changed) ++listed[id];
    // 300 namesakes and the two folders: 302 different ids.
    EXPECT_EQ(listed.size(), kNamesakes + 2u);
    const auto most = std::max_element(listed.begin(), listed.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    EXPECT_LE(most->second, 2) << most->first;
    auto db = raw_connection(file.db());
    // Nothing is aged in this test, so the form of a stamp has to tell who wrote it: a restamp has
    // 23 characters, as kAgedStamp has. The last namesake keeps the stamp of its own change and
    // must not be counted, which leaves 299.
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE name_key = 'scan.pdf' AND length(updated_at) = 23"),
              kNamesakes - 1)
        << "every namesake but the last restamped";
  }
}

class TouchedGroupsTest : public StoreTest {};

TEST_F(TouchedGroupsTest, AChangeThatFailsLeavesNoGroupToRestamp) {
  for (const auto& change : concat(folders(), {doc("m1", "m.pdf")})) ok(store().apply_change_atomic(change));
  // The new document settles an upload after it has touched its group; that delete fails.
  ok(store().remember_upload("drive:m3", "u1", "aa", 1, 5));
  ok(store().mark_upload_promoted("drive:m3", "m3"));
  {
    auto db = raw();
    // The trigger is part of the database file, so it also stops the store's own connection.
    // RAISE(ABORT) fails the delete, and with it the change that needed it.
    exec(db, "CREATE TRIGGER refuse BEFORE DELETE ON upload_sessions BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  // One collector for both calls: a group noted by the change that succeeds has to survive the
  // failure of the next.
  TouchedGroups touched;
  // With a collector passed in, the group is noted here and m1 is left for stamp_touched.
  ok(store().apply_change_atomic(doc("m2", "M.pdf"), &touched));
  EXPECT_FALSE(store().apply_change_atomic(doc("m3", "m.PDF"), &touched));
  // Ageing after both changes also wipes the stamp m2 gave itself, so a new stamp from here on can
  // only come from stamp_touched.
  age_stamps(db_path());

  const auto stamped = ok(store().stamp_touched(touched));

  ASSERT_EQ(stamped.size(), 1u);
  EXPECT_EQ(stamped[0].ids, std::vector<std::string>{"m1"}) << "m2 stamped itself; m3 never joined";
  // The seq of the change that touched the group, 1 by default in doc().
  EXPECT_EQ(stamped[0].seq, 1);
  // Still aged, so the restamp passed over the newest namesake in the file as well as in the
  // answer.
  EXPECT_EQ(ok(store().item("m2"))->updated_at, kAgedStamp);
}

}  // namespace
}  // namespace tq::syncstate::testing

// A change acts only within its own client's tree, whatever ids the service puts in it: an item
// it names moves into that tree, and only client root rows are clients.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

using Ids = std::vector<std::string>;

// Two clients: "smith" with a folder, and "jones" with a folder holding a document.
class ClientBoundaryTest : public StoreTest {
 protected:
  // The client roots are made first, so the three changes find "smith" and "jones" already there.
  // j-doc comes after j-folder because a parent the store doesn't know would leave the document
  // directly under the client's root.
  void SetUp() override {
    StoreTest::SetUp();
    ok(store().upsert_account_root("smith", "Smith"));
    ok(store().upsert_account_root("jones", "Jones"));
    apply(created(NodeKind::folder, "smith", "s-folder", "Tax"));
    apply(created(NodeKind::folder, "jones", "j-folder", "Payroll"));
    apply(created(NodeKind::document, "jones", "j-doc", "P60.pdf", "j-folder"));
  }
  static std::set<std::string> as_set(const Ids& ids) { return {ids.begin(), ids.end()}; }
  // Keeps the order in which the store lists the rows, so comparisons with Ids check the order
  // too. An empty parent lists the client roots.
  Ids children(const std::string& parent) {
    Ids ids;
    for (const auto& row : ok(store().children(parent))) ids.push_back(row.remote_id);
    return ids;
  }
};

// The three parents are the other client's root, a folder in its tree and a document. The item id
// is built from the parent ("s-jones", "s-j-folder", "s-j-doc"), so each pass files a new row
// instead of moving the one before.
TEST_F(ClientBoundaryTest, AParentInAnotherClientsTreeCountsAsUnknownAndTheItemStaysInItsOwnClient) {
  for (const char* parent : {"jones", "j-folder", "j-doc"}) {
    SCOPED_TRACE(parent);
    const std::string item = std::string("s-") + parent;
    const auto change = created(NodeKind::document, "smith", item, "Filed.pdf", parent);
    // Asked before the change is applied: a row with this id exists, yet the parent is reported
    // missing because it belongs to another client.
    EXPECT_EQ(ok(store().surroundings(change)).missing_parent, parent);

    apply(change);

    const auto row = ok(store().item(item));
    // Stops here when there is no row, since the next lines dereference it.
    ASSERT_TRUE(row);
    EXPECT_EQ(row->parent_id, "smith");
    EXPECT_EQ(row->account_id, "smith");
  }
  // Nothing was filed in Jones's tree: both lists still hold just what SetUp put there.
  EXPECT_EQ(children("jones"), Ids{"j-folder"});
  EXPECT_EQ(children("j-folder"), Ids{"j-doc"});
  // The counterpart: a parent in the change's own client is not reported as missing. The item "x"
  // has no row, and the question doesn't need one.
  EXPECT_EQ(ok(store().surroundings(created(NodeKind::document, "smith", "x", "x", "s-folder"))).missing_parent,
            std::nullopt);
}

// Two rules are covered. An item that is a client root can't be taken or trashed as an ordinary
// item, not even by its own client, and a client id that a folder or document already holds can't
// serve as a client. Since a refusal writes nothing, the cases can share one store.
TEST_F(ClientBoundaryTest, ChangesThatWouldCrossIntoAnotherClientsTreeAreRefusedBeforeAnyWrite) {
  const struct {
    const char* name;
    ServerChange change;
    std::string refusal;
  } cases[] = {
      {"a folder taking the other client's root", created(NodeKind::folder, "smith", "jones", "Jones"),
       "item jones is not an item of client smith"},
      {"a folder taking its own client's root", created(NodeKind::folder, "smith", "smith", "Smith"),
       "item smith is not an item of client smith"},
      {"a trash of the other client's root by a client-level change",
       change(ServerOp::trashed, NodeKind::account, "smith", "jones", snapshot("")),
       "item jones is not an item of client smith"},
      {"a document filed under a client id that a folder holds",
       created(NodeKind::document, "j-folder", "x-doc", "Filed.pdf"),
       "client j-folder is the id of a folder, not of a client"},
      {"a document moved under a client id that a folder holds",
       change(ServerOp::moved, NodeKind::document, "j-folder", "j-doc", snapshot("P60.pdf")),
       "client j-folder is the id of a folder, not of a client"},
      {"a revocation of a client id that a folder holds",
       change(ServerOp::subtree_revoked, NodeKind::account, "j-folder", "j-folder", snapshot("")),
       "client j-folder is the id of a folder, not of a client"},
      {"a grant of a client id that a document holds",
       change(ServerOp::subtree_granted, NodeKind::account, "j-doc", "j-doc", snapshot("")),
       "client j-doc is the id of a document, not of a client"},
      {"a client-level change of a client id that a folder holds",
       change(ServerOp::created, NodeKind::account_root, "s-folder", "s-folder", snapshot("Tax")),
       "client s-folder is the id of a folder, not of a client"},
      {"a trash under a client id that a folder holds",
       change(ServerOp::trashed, NodeKind::document, "j-folder", "j-doc", snapshot("")),
       "client j-folder is the id of a folder, not of a client"},
  };
  // Taken once, ahead of the loop, so a write by one case would also show in the cases after it.
  const Ids before = every_row();
  for (const auto& [name, refused, refusal] : cases) {
    SCOPED_TRACE(name);
    // The read-only question gives the same refusal, word for word, as applying the change, so a
    // caller can learn of it before writing.
    const auto checked = store().surroundings(refused);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().to_string(), refusal);
    // Not passed through ok(), because the failure itself is what is examined here.
    auto result = store().apply_change_atomic(refused);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().crosses_client_boundary()) << result.error().debug_string();
    EXPECT_EQ(result.error().to_string(), refusal);
    EXPECT_EQ(every_row(), before);
  }
  // No third root appeared, and j-doc is still in its folder after the cases that tried to move or
  // trash it under "j-folder".
  EXPECT_EQ(children(""), (Ids{"jones", "smith"}));
  EXPECT_EQ(children("j-folder"), Ids{"j-doc"});
}

// Covers the calls that make or name client roots directly, without a ServerChange. Each must
// leave an existing folder or document as it is when handed that row's id.
TEST_F(ClientBoundaryTest, AClientIdHeldByAnItemNeverMakesThatItemAClient) {
  const Ids before = every_row();
  // Generic, so that one check serves both calls whatever type each returns. The error is read
  // only after the answer is known to have failed.
  const auto refused_as_not_a_client = [](const auto& answer) { return !answer && answer.error().is_not_a_client(); };
  const struct {
    const char* name;
    // Holds the call instead of its result, so it runs inside the loop, under its own trace and
    // just before the rows are compared.
    std::function<bool()> refused;
  } cases[] = {
      {"naming a folder from the roots listing",
       [&] { return refused_as_not_a_client(store().upsert_account_root("j-folder", "Jones Payroll Ltd")); }},
      {"making sure a document is a client's root",
       [&] { return refused_as_not_a_client(store().ensure_account_root("j-doc")); }},
  };
  for (const auto& [name, refused] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(refused());
    EXPECT_EQ(every_row(), before);
  }
  // False although j-doc lies in j-folder: being a row's parent doesn't make the folder a client
  // with contents.
  EXPECT_FALSE(ok(store().has_account_contents("j-folder")));
  EXPECT_EQ(ok(store().account_root_ids()), (Ids{"jones", "smith"}));

  // The result names the ids that were not taken as clients. One bad entry doesn't stop the rest:
  // "brown" gets its root, while "j-folder" comes back and stays a folder.
  EXPECT_EQ(ok(store().begin_populate({{"brown", "Brown"}, {"j-folder", "Jones Payroll Ltd"}})), Ids{"j-folder"});
  EXPECT_EQ(children(""), (Ids{"brown", "jones", "smith"}));
  // The listing's name, "Jones Payroll Ltd", was not written over the folder's own.
  EXPECT_EQ(ok(store().item("j-folder"))->name, "Payroll");
  EXPECT_EQ(ok(store().item("j-folder"))->kind, NodeKind::folder);
}

// An item id held by an ordinary row of another client is no refusal, unlike the id of a client
// root: the row changes client. The last column is the parent expected afterwards, which is the
// client's root when the change names no parent or one outside its client.
TEST_F(ClientBoundaryTest, AnItemKnownUnderAnotherClientMovesIntoTheChangesClient) {
  const struct {
    const char* name;
    ServerChange change;
    std::string parent;
  } cases[] = {
      {"into a folder of the change's client",
       change(ServerOp::moved, NodeKind::document, "smith", "j-doc", snapshot("P60.pdf", "s-folder")), "s-folder"},
      {"to the top of the change's client",
       change(ServerOp::renamed, NodeKind::document, "smith", "j-doc", snapshot("Mine.pdf")), "smith"},
      {"under a parent left in the old client, which counts as unknown",
       change(ServerOp::moved, NodeKind::document, "smith", "j-doc", snapshot("P60.pdf", "j-folder")), "smith"},
      {"into a client never seen before, whose root it makes",
       change(ServerOp::created, NodeKind::document, "ghost", "j-doc", snapshot("P60.pdf")), "ghost"},
  };
  // The binding is called "moving" because one called "change" would hide the helper of that name,
  // which the loop body calls.
  for (const auto& [name, moving, parent] : cases) {
    SCOPED_TRACE(name);
    // Puts j-doc back under Jones with its first name, so each case starts from the same place.
    // After the first pass this is itself a move from another client.
    apply(change(ServerOp::moved, NodeKind::document, "jones", "j-doc", snapshot("P60.pdf", "j-folder")));

    apply(moving);

    const auto row = ok(store().item("j-doc"));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->account_id, moving.account_id);
    EXPECT_EQ(row->parent_id, parent);
    // The row was moved and not copied: its old folder is empty.
    EXPECT_EQ(children("j-folder"), Ids{});
  }
}

// A group here is the documents in one folder whose names differ at most in case. j-doc leaves the
// group it formed with j-twin and joins that of s-twin, so both twins are reported as changed
// though neither was named by the change.
TEST_F(ClientBoundaryTest, AMoveIntoAnotherClientTouchesBothGroups) {
  apply(created(NodeKind::document, "jones", "j-twin", "p60.PDF", "j-folder"));
  apply(created(NodeKind::document, "smith", "s-twin", "P60.pdf", "s-folder"));

  const auto effect =
      apply(change(ServerOp::moved, NodeKind::document, "smith", "j-doc", snapshot("P60.pdf", "s-folder")));

  // The moved row comes first, then the namesake it left, then the one it joined.
  EXPECT_EQ(effect.changed, (Ids{"j-doc", "j-twin", "s-twin"}));
  EXPECT_EQ(children("s-folder"), (Ids{"j-doc", "s-twin"}));
}

// The change names j-folder alone. The rows below it, down to j-deep two levels further, must take
// the new client as well, because each row carries its own account_id.
TEST_F(ClientBoundaryTest, AFolderMovedIntoAnotherClientTakesItsContentsAlong) {
  apply(created(NodeKind::folder, "jones", "j-sub", "2026", "j-folder"));
  apply(created(NodeKind::document, "jones", "j-deep", "Payslip.pdf", "j-sub"));

  const auto effect =
      apply(change(ServerOp::moved, NodeKind::folder, "smith", "j-folder", snapshot("Payroll", "s-folder")));

  // Compared as a set: the order in which the contents are reported is not part of this check.
  EXPECT_EQ(as_set(effect.changed), (std::set<std::string>{"j-folder", "j-doc", "j-sub", "j-deep"}));
  for (const char* id : {"j-folder", "j-doc", "j-sub", "j-deep"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(ok(store().item(id))->account_id, "smith");
  }
  EXPECT_EQ(children("s-folder"), Ids{"j-folder"});
  // What the service files in the moved folder later lands where it says.
  const auto filed = created(NodeKind::document, "smith", "s-new", "P45.pdf", "j-sub");
  // j-sub was never named by a change of Smith's, yet it now counts as a known parent for him.
  EXPECT_EQ(ok(store().surroundings(filed)).missing_parent, std::nullopt);
  apply(filed);
  // Listed by name and not by id or age: "P45.pdf" sorts before "Payslip.pdf", although j-deep is
  // the older row.
  EXPECT_EQ(children("j-sub"), (Ids{"s-new", "j-deep"}));
  // j-folder was the only item directly under Jones's root, which is now empty.
  EXPECT_EQ(children("jones"), Ids{});
}

// Guards against refusing too much. The second change names the client's own root as its item and
// is accepted, because its kind is account; a folder change with the same pair of ids is refused.
TEST_F(ClientBoundaryTest, AClientsOwnChangesStillApply) {
  apply(change(ServerOp::renamed, NodeKind::folder, "smith", "s-folder", snapshot("Tax 2026")));
  apply(change(ServerOp::metadata_changed, NodeKind::account, "jones", "jones", snapshot("")));
  apply(change(ServerOp::trashed, NodeKind::document, "jones", "j-doc", snapshot("")));
  EXPECT_EQ(ok(store().item("s-folder"))->name, "Tax 2026");
  EXPECT_EQ(children("j-folder"), Ids{});
}

TEST_F(ClientBoundaryTest, ABatchLeavesOutARefusedChangeOnlyWhenAskedTo) {
  // The refused changes stand second and last, with sequence numbers 7 and 9 to recognise them by.
  // A good change follows the first refusal, which shows whether the batch carries on.
  const std::vector<ServerChange> batch{
      created(NodeKind::document, "smith", "s-1", "One.pdf", "s-folder"),
      change(ServerOp::created, NodeKind::folder, "smith", "jones", snapshot("Jones"), 7),
      created(NodeKind::document, "smith", "s-2", "Two.pdf", "s-folder"),
      change(ServerOp::created, NodeKind::document, "j-folder", "x-doc", snapshot("Filed.pdf"), 9),
  };
  const Ids before = every_row();
  // Without a list for the left-out changes, the first refusal fails the whole batch, and s-1,
  // which came before it, is not kept either.
  auto strict = store().apply_batch(batch);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().crosses_client_boundary());
  EXPECT_EQ(every_row(), before);

  std::vector<LeftOutChange> left_out;
  // Passing the list is what asks for leniency: a change that crosses the boundary is noted there
  // and the others are applied.
  auto lenient = store().apply_batch(batch, &left_out);

  ASSERT_TRUE(lenient) << lenient.error().debug_string();
  EXPECT_EQ(children("s-folder"), (Ids{"s-1", "s-2"}));
  // Stops on any other size, because the entries are read by index below.
  ASSERT_EQ(left_out.size(), 2u);
  EXPECT_EQ(left_out[0].seq, 7);
  EXPECT_EQ(left_out[0].item_id, "jones");
  EXPECT_EQ(left_out[0].reason, "item jones is not an item of client smith");
  EXPECT_EQ(left_out[1].seq, 9);
  EXPECT_EQ(left_out[1].item_id, "x-doc");
  // The left-out changes had no effect: "jones" is still a root, and "j-folder" has neither become
  // one nor received x-doc.
  EXPECT_EQ(children(""), (Ids{"jones", "smith"}));
  EXPECT_EQ(children("j-folder"), Ids{"j-doc"});
}

}  // namespace
}  // namespace tq::syncstate::testing

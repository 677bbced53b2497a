// A change acts only within its own client's tree, whatever ids the service puts in it.

#include <gtest/gtest.h>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

using Ids = std::vector<std::string>;

// Two clients: "smith" with a folder, and "jones" with a folder holding a document.
class ClientBoundaryTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ok(store().upsert_account_root("smith", "Smith"));
    ok(store().upsert_account_root("jones", "Jones"));
    apply(created(NodeKind::folder, "smith", "s-folder", "Tax"));
    apply(created(NodeKind::folder, "jones", "j-folder", "Payroll"));
    apply(created(NodeKind::document, "jones", "j-doc", "P60.pdf", "j-folder"));
  }
  Ids children(const std::string& parent) {
    Ids ids;
    for (const auto& row : ok(store().children(parent))) ids.push_back(row.remote_id);
    return ids;
  }
};

TEST_F(ClientBoundaryTest, AParentInAnotherClientsTreeCountsAsUnknownAndTheItemStaysInItsOwnClient) {
  for (const char* parent : {"jones", "j-folder", "j-doc"}) {
    SCOPED_TRACE(parent);
    const std::string item = std::string("s-") + parent;
    const auto change = created(NodeKind::document, "smith", item, "Filed.pdf", parent);
    EXPECT_EQ(ok(store().missing_parent(change)), parent);

    apply(change);

    const auto row = ok(store().item(item));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->parent_id, "smith");
    EXPECT_EQ(row->account_id, "smith");
  }
  EXPECT_EQ(children("jones"), Ids{"j-folder"});
  EXPECT_EQ(children("j-folder"), Ids{"j-doc"});
  EXPECT_EQ(ok(store().missing_parent(created(NodeKind::document, "smith", "x", "x", "s-folder"))), std::nullopt);
}

TEST_F(ClientBoundaryTest, AChangeWhoseItemIdNamesAnotherClientsItemOrARootIsRefusedBeforeAnyWrite) {
  const struct {
    const char* name;
    ServerChange change;
  } cases[] = {
      {"a folder taking the other client's root",
       created(NodeKind::folder, "smith", "jones", "Jones")},
      {"a folder taking its own client's root", created(NodeKind::folder, "smith", "smith", "Smith")},
      {"a rename of the other client's document",
       change(ServerOp::renamed, NodeKind::document, "smith", "j-doc", snapshot("Mine.pdf", "s-folder"))},
      {"a move of the other client's folder",
       change(ServerOp::moved, NodeKind::folder, "smith", "j-folder", snapshot("Payroll", "s-folder"))},
      {"a trash of the other client's folder",
       change(ServerOp::trashed, NodeKind::folder, "smith", "j-folder", snapshot(""))},
      {"a trash of the other client's root by a client-level change",
       change(ServerOp::trashed, NodeKind::account, "smith", "jones", snapshot(""))},
      {"an unlisted client naming a known document",
       change(ServerOp::created, NodeKind::document, "ghost", "j-doc", snapshot("P60.pdf"))},
  };
  const Ids before = every_row();
  for (const auto& [name, refused] : cases) {
    SCOPED_TRACE(name);
    auto result = store().apply_change_atomic(refused);
    ASSERT_FALSE(result);
    const auto* foreign = std::get_if<StateError::ForeignItem>(&result.error().variant());
    ASSERT_NE(foreign, nullptr) << result.error().debug_string();
    EXPECT_EQ(result.error().to_string(),
              "item " + refused.item_id + " is not an item of client " + refused.account_id);
    EXPECT_EQ(every_row(), before);
  }
  EXPECT_EQ(children(""), (Ids{"jones", "smith"}));
}

TEST_F(ClientBoundaryTest, AClientsOwnChangesStillApply) {
  apply(change(ServerOp::renamed, NodeKind::folder, "smith", "s-folder", snapshot("Tax 2026")));
  apply(change(ServerOp::metadata_changed, NodeKind::account, "jones", "jones", snapshot("")));
  apply(change(ServerOp::trashed, NodeKind::document, "jones", "j-doc", snapshot("")));
  EXPECT_EQ(ok(store().item("s-folder"))->name, "Tax 2026");
  EXPECT_EQ(children("j-folder"), Ids{});
}

TEST_F(ClientBoundaryTest, ABatchLeavesOutARefusedChangeOnlyWhenAskedTo) {
  const std::vector<ServerChange> batch{
      created(NodeKind::document, "smith", "s-1", "One.pdf", "s-folder"),
      change(ServerOp::created, NodeKind::folder, "smith", "jones", snapshot("Jones"), 7),
      created(NodeKind::document, "smith", "s-2", "Two.pdf", "s-folder"),
  };
  const Ids before = every_row();
  auto strict = store().apply_batch(batch);
  ASSERT_FALSE(strict);
  EXPECT_TRUE(strict.error().is_foreign_item());
  EXPECT_EQ(every_row(), before);

  std::vector<LeftOutChange> left_out;
  auto lenient = store().apply_batch(batch, &left_out);

  ASSERT_TRUE(lenient) << lenient.error().debug_string();
  EXPECT_EQ(children("s-folder"), (Ids{"s-1", "s-2"}));
  ASSERT_EQ(left_out.size(), 1u);
  EXPECT_EQ(left_out[0].seq, 7);
  EXPECT_EQ(left_out[0].item_id, "jones");
  EXPECT_EQ(left_out[0].reason, "item jones is not an item of client smith");
  EXPECT_EQ(children(""), (Ids{"jones", "smith"}));
}

}  // namespace
}  // namespace tq::syncstate::testing

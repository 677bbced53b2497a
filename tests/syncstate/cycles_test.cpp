#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

using Ids = std::vector<std::string>;

// The client "acc" holding top/mid/low, a chain of folders, with a document in low and a folder
// "side" beside top.
class CyclesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    apply(created(NodeKind::folder, "acc", "top", "Top"));
    apply(created(NodeKind::folder, "acc", "mid", "Mid", "top"));
    apply(created(NodeKind::folder, "acc", "low", "Low", "mid"));
    apply(created(NodeKind::document, "acc", "doc", "doc.pdf", "low"));
    apply(created(NodeKind::folder, "acc", "side", "Side"));
  }
  std::optional<std::string> parent_of(const std::string& remote_id) {
    auto row = ok(store().item(remote_id));
    return row ? row->parent_id : std::nullopt;
  }
  // Points the row's parent at another row behind the store's back.
  void reparent(const std::string& remote_id, const std::string& parent_remote_id) {
    auto db = raw();
    exec(db, "UPDATE nodes SET parent_node = (SELECT node_id FROM nodes WHERE remote_id = '" +
                 parent_remote_id + "') WHERE remote_id = '" + remote_id + "'");
  }
};

// A move that renames the folder, so that a partial write of it (the rename) would show.
ServerChange move(const std::string& item, const std::string& parent) {
  return change(ServerOp::moved, NodeKind::folder, "acc", item, snapshot("Moved", parent));
}

TEST_F(CyclesTest, MoveUnderItselfOrItsOwnDescendantFailsAndLeavesTheTreeAsItWas) {
  using Apply = std::function<StateResult<ChangeEffect>(Store&, const ServerChange&)>;
  const std::pair<const char*, Apply> entry_points[] = {
      {"apply_change_atomic",
       [](Store& s, const ServerChange& c) { return s.apply_change_atomic(c); }},
      // The change after a good one: the batch keeps neither.
      {"apply_batch",
       [](Store& s, const ServerChange& c) {
         return s.apply_batch({created(NodeKind::document, "acc", "new", "new.pdf"), c});
       }},
      {"apply_server_change in a transaction",
       [](Store& s, const ServerChange& c) {
         return s.transaction([&](Store& tx) { return tx.apply_server_change(c); });
       }},
  };
  const struct {
    const char* item;
    const char* parent;
  } cases[] = {{"top", "top"}, {"top", "mid"}, {"top", "low"}, {"mid", "low"}};

  const Ids before = every_row();
  for (const auto& [entry_point, apply_change] : entry_points) {
    for (const auto& [item, parent] : cases) {
      SCOPED_TRACE(std::string(entry_point) + ": " + item + " under " + parent);
      auto result = apply_change(store(), move(item, parent));
      ASSERT_FALSE(result);
      const auto* cycle = std::get_if<StateError::Cycle>(&result.error().variant());
      ASSERT_NE(cycle, nullptr) << result.error().debug_string();
      EXPECT_EQ(cycle->item, item);
      EXPECT_EQ(cycle->parent, parent);
      EXPECT_EQ(result.error().to_string(),
                std::string("moving folder ") + item + " under " + parent + " would make a cycle");
      EXPECT_EQ(every_row(), before);
    }
  }
}

TEST_F(CyclesTest, MoveUnderAFolderOutsideItsOwnSubtreeIsApplied) {
  apply(move("mid", "side"));
  EXPECT_EQ(parent_of("mid"), "side");
  apply(move("side", "top"));  // side now holds mid, and top no longer does
  EXPECT_EQ(parent_of("side"), "top");
  apply(move("low", "top"));
  EXPECT_EQ(parent_of("low"), "top");
}

TEST_F(CyclesTest, TreeThatAlreadyHoldsACycleStillEndsEveryWalk) {
  // top -> mid -> low -> top, cut off from the client root, and side under itself.
  reparent("top", "low");
  reparent("side", "side");
  {
    auto db = raw();
    exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id IN ('doc', 'mid')");
  }

  EXPECT_EQ(ok(store().dirty_documents_under("mid")), 2);
  EXPECT_EQ(ok(store().dirty_documents_under("side")), 0);
  EXPECT_EQ(ok(store().children("low")).size(), 2u);   // doc and top
  EXPECT_EQ(ok(store().children("side")).size(), 1u);  // itself
  // A move that closes no new loop walks up the old one and is applied.
  auto fresh = created(NodeKind::folder, "acc", "fresh", "Fresh");
  apply(fresh);
  apply(move("fresh", "low"));
  EXPECT_EQ(parent_of("fresh"), "low");
  // Out of the loop, back to the client's top: nothing of it lies under low.
  apply(move("top", ""));
  EXPECT_EQ(parent_of("top"), "acc");

  reparent("top", "low");
  auto trash = change(ServerOp::trashed, NodeKind::folder, "acc", "mid", snapshot("Mid"));
  auto removed = apply(trash).deleted;
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (Ids{"doc", "fresh", "low", "mid", "top"}));
  trash = change(ServerOp::trashed, NodeKind::folder, "acc", "side", snapshot("Side"));
  EXPECT_EQ(apply(trash).deleted, Ids{"side"});
  EXPECT_EQ(ok(store().account_root_ids()), (Ids{"acc"}));
  auto db = raw();
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes"), 1);
}

}  // namespace
}  // namespace tq::syncstate::testing

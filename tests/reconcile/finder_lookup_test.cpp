/*
 * Checks that an item looked up on its own gets the very name it has in its folder's listing,
 * although that name depends on its siblings. Lookups go through the store and a memo of names
 * already worked out, listings through finder_items. The later tests change the store between
 * lookups to show when kept names may be reused and when they must be worked out again.
 */
#include "tq/reconcile/finder_lookup.hpp"

#include <gtest/gtest.h>

#include "store_testing.hpp"

namespace tq::reconcile {
namespace {

using namespace syncstate;
using namespace syncstate::testing;

class FinderLookupTest : public StoreTest {
 protected:
  // lookup_for_finder reads the store first, then name_for_finder turns its answer into the item,
  // both with the same memo. An unknown id yields nullopt without failing the test, whereas a
  // store error fails it. The error text is only read when the check fails.
  std::optional<FileItem> resolve(const std::string& id) {
    auto lookup = lookup_for_finder(store(), id, memo_);
    EXPECT_TRUE(lookup) << lookup.error().to_string();
    return lookup ? name_for_finder(std::move(*lookup), id, memo_) : std::nullopt;
  }
  std::vector<FileItem> enumerate(const std::string& container) {
    return finder_items(ok(store().children(container)));
  }

  // Lives as long as the test, so a second resolve can be answered from names kept by the first.
  FinderNameMemo memo_;
};

TEST_F(FinderLookupTest, ItemAloneGetsTheNameItsFolderGivesIt) {
  ok(store().upsert_account_root("smith-old", "Smith"));
  ok(store().upsert_account_root("smith-new", "SMITH"));
  apply(created(NodeKind::folder, "smith-old", "folder", "F"));
  apply(created(NodeKind::document, "smith-old", "colon", "a:b", "folder"));
  apply(created(NodeKind::document, "smith-old", "twin-1", "x.pdf", "folder"));
  apply(created(NodeKind::document, "smith-old", "twin-2", "X.pdf", "folder"));

  // The empty container lists the client roots, here the two Smiths; "folder" lists its three
  // documents. Whole items are compared, not only names.
  for (const auto& container : {std::string(), std::string("folder")}) {
    for (const auto& listed : enumerate(container)) {
      auto alone = resolve(listed.id);
      ASSERT_TRUE(alone) << listed.id;
      EXPECT_EQ(*alone, listed);
    }
  }
  EXPECT_EQ(resolve("smith-new")->name, "SMITH (2)");
  EXPECT_EQ(resolve("colon")->name, "a-b");
  EXPECT_EQ(resolve("twin-2")->name, "X (2).pdf");
}

TEST_F(FinderLookupTest, RootsListWithEmptyParentsAndUnknownIdsAnswerNothing) {
  ok(store().upsert_account_root("acc", "Acme"));
  auto roots = enumerate("");
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].parent_id, "");
  EXPECT_TRUE(roots[0].is_folder);
  EXPECT_EQ(roots[0].size, 0);
  EXPECT_EQ(roots[0].content_version, "");
  EXPECT_EQ(resolve("acc")->parent_id, "");
  EXPECT_EQ(resolve("nobody"), std::nullopt);
  EXPECT_TRUE(enumerate("nobody").empty());
}

TEST_F(FinderLookupTest, RootCollidesOnlyWithOtherRoots) {
  ok(store().upsert_account_root("acc", "Tax"));
  {
    // The row goes in through a raw connection, which the block closes before the store is asked.
    // Its key equals that of the root "Tax", so a check that looked only for missing parents would
    // report a collision.
    auto db = raw();
    // A parentless row that is not a client root does not share the root container.
    exec(db, "INSERT INTO nodes(remote_id, account_id, kind, name, name_key, updated_at) "
             "VALUES ('stray', 'acc', 'folder', 'TAX', 'tax', 'x')");
  }
  EXPECT_FALSE(ok(store().has_finder_collision("acc")));
  EXPECT_EQ(resolve("acc")->name, "Tax");
}

TEST_F(FinderLookupTest, FolderNamedOnceServesItsOtherCollidingItems) {
  apply(created(NodeKind::document, "acc", "old", "x.pdf"));
  apply(created(NodeKind::document, "acc", "new", "X.pdf"));
  EXPECT_EQ(resolve("new")->name, "X (2).pdf");
  auto revision = ok(store().revision());
  // Resolving "new" required naming the whole folder, so the name of "old" is already kept for the
  // current store revision before anyone asks for it.
  EXPECT_EQ(memo_.find("acc", "old", revision)->name, "x.pdf");
  EXPECT_EQ(resolve("old")->name, "x.pdf");
}

TEST_F(FinderLookupTest, KeptNamesGiveWayToThisConnectionsWrites) {
  apply(created(NodeKind::document, "acc", "old", "x.pdf"));
  apply(created(NodeKind::document, "acc", "new", "X.pdf"));
  EXPECT_EQ(resolve("new")->name, "X (2).pdf");
  // A folder joins the group and goes first: every document moves up one number.
  apply(created(NodeKind::folder, "acc", "third", "x.PDF"));
  // After the write the folder is plain x.PDF, "old" takes number 2 and "new" number 3. A stale
  // memo would still answer X (2).pdf.
  EXPECT_EQ(resolve("new")->name, "X (3).pdf");
}

TEST_F(FinderLookupTest, KeptNamesGiveWayToAnotherConnectionsCommits) {
  apply(created(NodeKind::document, "acc", "old", "x.pdf"));
  apply(created(NodeKind::document, "acc", "new", "X.pdf"));
  EXPECT_EQ(resolve("new")->name, "X (2).pdf");
  {
    // The folder is added through a second store on the same database file. Watching only the
    // first store's own writes would miss it, so the kept names must also be dropped on commits
    // from elsewhere.
    auto other = open_store(db_path());
    ASSERT_TRUE(other);
    ok(other->apply_change_atomic(created(NodeKind::folder, "acc", "third", "x.PDF")));
  }
  EXPECT_EQ(resolve("new")->name, "X (3).pdf");
}

}  // namespace
}  // namespace tq::reconcile

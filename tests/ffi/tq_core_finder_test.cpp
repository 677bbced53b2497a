// The Finder's exported reads: records copied field for field, failures as FfiError.

#include <gtest/gtest.h>

#include <tq/ffi.hpp>

#include "store_testing.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq::syncstate;
using namespace tq::syncstate::testing;

// Checks what an exported core reads from a local store that the test itself has written. Setup
// puts one account and one document into the state file, and core() then opens the same folder, so
// results come from that file and no fake service is needed. One test damages a row underneath the
// core to see how a failed read is reported.
class TqCoreFinderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto store = open_store(dir_.file("state.sqlite3"));
    ASSERT_TRUE(store);
    ok(store->take_reseed_owed());
    ok(store->upsert_account_root("acc", "Acme"));
    // The colon makes the two names differ: the item is shown as a-b.pdf, while service_name keeps
    // a:b.pdf.
    auto doc = created(NodeKind::document, "acc", "doc", "a:b.pdf");
    doc.snapshot.size = 42;
    doc.snapshot.content_rev = 3;
    doc.snapshot.read_only = true;
    doc.snapshot.modified_at = "2024-05-01T09:30:00.000Z";
    ok(store->apply_change_atomic(doc));
  }

  std::shared_ptr<tq::TqCore> core() {
    return tq::testing::make_test_core("https://api.example.com", "https://auth.example.com", dir_.path());
  }

  TempDir dir_;
};

TEST_F(TqCoreFinderTest, ItemsCrossWithEveryFieldAndTheirFinderName) {
  auto core = this->core();
  ASSERT_TRUE(core);
  auto children = core->enumerate_children("acc");
  ASSERT_TRUE(children) << children.error().to_string();
  ASSERT_EQ(children->size(), 1u);
  const auto& item = children->front();
  EXPECT_EQ(item.id, "doc");
  EXPECT_EQ(item.parent_id, "acc");
  EXPECT_EQ(item.account_id, "acc");
  EXPECT_EQ(item.name, "a-b.pdf");
  EXPECT_FALSE(item.is_folder);
  EXPECT_EQ(item.size, 42);
  // The quotes are part of the value: revision 3 reads as "3-" with its quotation marks.
  EXPECT_EQ(item.content_version, "\"3-\"");
  EXPECT_FALSE(item.metadata_version.empty());
  EXPECT_TRUE(item.read_only);
  EXPECT_EQ(item.modified_at, "2024-05-01T09:30:00.000Z");
  EXPECT_EQ(item.service_name, "a:b.pdf");

  auto resolved = core->resolve_item("doc");
  // Two layers are checked: the outer one says the read worked, the inner one that the item
  // exists. An unknown id is therefore a success holding nullopt, not an error.
  ASSERT_TRUE(resolved && *resolved);
  EXPECT_EQ(**resolved, item);
  EXPECT_EQ(core->resolve_item("nobody").value(), std::nullopt);
  // The empty id lists the top level, where the account's own parent is again the empty id.
  EXPECT_EQ(core->enumerate_children("").value().front().parent_id, "");
}

TEST_F(TqCoreFinderTest, UnreadableProjectionFailsWithTheStoresText) {
  auto core = this->core();
  ASSERT_TRUE(core);
  {
    // The block closes this second connection before the core reads. The text 'yes' cannot be
    // turned into a number, so SQLite keeps it as text and reading the flag fails.
    auto db = raw_connection(dir_.file("state.sqlite3"));
    exec(db, "UPDATE nodes SET read_only = 'yes' WHERE remote_id = 'doc'");
  }
  auto children = core->enumerate_children("acc");
  ASSERT_FALSE(children);
  EXPECT_EQ(children.error().kind(), tq::FfiError::Kind::Failed);
  EXPECT_NE(children.error().message()->find("sqlite: invalid column type text"), std::string::npos)
      << *children.error().message();
}

TEST_F(TqCoreFinderTest, IgnoredNamesAreAnsweredWithoutTheStore) {
  auto core = this->core();
  ASSERT_TRUE(core);
  EXPECT_TRUE(core->is_ignored_name(".DS_Store"));
  EXPECT_FALSE(core->is_ignored_name("Budget.xlsx"));
}

}  // namespace

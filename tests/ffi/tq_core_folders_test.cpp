// The exported folder operations against the fake firm: records as the host receives them,
// failures by the host's error kinds, and a revocation met while creating a folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "store_testing.hpp"
#include "tq/testing/fake_folders.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tq::FfiError;
using tq::FolderNodeResult;
using tq::testing::FakeFolder;
using tq::testing::FakeFolders;
using tq::testing::Reply;

// Exercises folder listing, creation and the printer folder through an exported core, with a fake
// that keeps the folders and hands out ids in order. The tests lean on those ids: an f-number
// shows how many folders were really created before it. The last test fills the local store first,
// so that the wipe following a revocation has something to remove.
constexpr std::string_view kFolders = "/v1/documents/folders";

class TqCoreFoldersTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override { register_device(); }

  FakeFolders folders_{firm_, "/v1"};
};

TEST_F(TqCoreFoldersTest, TheTreeArrivesFieldForFieldInReplyOrder) {
  folders_.seed({.id = "t", .account_id = "acc", .name = "Top", .sealed = true});
  folders_.seed({.id = "c", .account_id = "acc", .parent_id = "t", .name = "Uploads", .is_default_client_upload = true});

  // The temporary core lives until the end of this statement, which includes the wait in get().
  const auto tree = make_core()->folder_tree("acc").get();

  // Fields run id, parent, name, default client upload, sealed. Each folder sets a different flag,
  // so swapped flags would show.
  EXPECT_EQ(tree, (std::vector<FolderNodeResult>{{"t", std::nullopt, "Top", false, true},
                                                 {"c", "t", "Uploads", true, false}}));
}

TEST_F(TqCoreFoldersTest, FoldersAndFailuresReachTheHostAsItsOwnKinds) {
  auto core = make_core();
  folders_.seed({.id = "tax", .account_id = "acc", .name = "Tax"});
  firm_.always("GET", "/v1/desktop/policy", Reply::json(200, R"({"printerConventionPath":"Printed/{year}"})"));

  // "TAX" finds the existing "Tax" despite the case and creates nothing, which is why the next new
  // folder is f-1.
  EXPECT_EQ(core->create_folder("acc", std::nullopt, "TAX").get(), "tax");
  EXPECT_EQ(core->create_folder("acc", "tax", "2024").get(), "f-1");
  // The path has two levels: f-2 is made for "Printed" and f-3 for the year inside it, and the
  // deepest id is returned.
  EXPECT_EQ(core->printer_folder("acc").get(), "f-3");

  folders_.fail_create(5, 409, "exists");
  EXPECT_EQ(core->create_folder("acc", "tax", "Letters").get(), std::unexpected(FfiError::rejected("http 409: exists")));
  // With no path in the policy, an account without folders still ends as Failed, not as Rejected.
  firm_.always("GET", "/v1/desktop/policy", Reply::json(200, "{}"));
  EXPECT_EQ(core->printer_folder("nobody").get(), std::unexpected(FfiError::failed("transport: account nobody has no folder")));
}

TEST_F(TqCoreFoldersTest, ARevokedDeviceMetWhileCreatingWipesAndFetchesNoTree) {
  {
    auto store = tq::syncstate::testing::open_store(dir_.file("state.sqlite3"));
    ASSERT_TRUE(store);
    tq::syncstate::testing::ok(store->take_reseed_owed());
    tq::syncstate::testing::ok(store->upsert_account_root("acc", "Acme"));
  }
  auto core = make_core();
  // Shows that the account is visible beforehand, so the empty list at the end is proof of the
  // wipe.
  ASSERT_EQ(core->enumerate_children("").value().size(), 1u);
  firm_.always("POST", std::string(kFolders), Reply::json(401, R"({"code":"device_revoked"})"));

  const auto created = core->create_folder("acc", std::nullopt, "Tax").get();

  EXPECT_EQ(created, std::unexpected(FfiError::device_revoked()));
  // Creation posts without reading the tree first, and the refusal must not trigger a read
  // afterwards.
  EXPECT_TRUE(firm_.requests_for("GET", kFolders).empty());
  EXPECT_TRUE(core->enumerate_children("").value().empty());
  EXPECT_FALSE(fs::exists(dir_.file("device.json")));
  EXPECT_FALSE(core->device_info().enrolled);
}

}  // namespace

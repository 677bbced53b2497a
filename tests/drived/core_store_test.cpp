// The core's state store as construction leaves it, and the Finder's reads through the core.

#include <gtest/gtest.h>

#include <fstream>

#include "store_testing.hpp"
#include "parts/core_parts.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/finder_projection.hpp"

namespace tq::drived {
namespace {

namespace fs = std::filesystem;
using namespace syncstate;
using namespace syncstate::testing;

// Prepares a state database on disk, builds a core over it, and checks what construction did to
// the file and what Finder reads return. The temporary directory is the shared state: config()
// derives the data folder from it and db_path() comes from config(), so seeded store, core and raw
// connections meet in one file. Anything construction should react to, such as corruption, a
// version or an owed reseed, has to be written before Core::create.
class CoreStoreTest : public ::testing::Test {
 protected:
  api::Config config() const {
    return api::Config{.api_base_url = "https://api.example.com",
                       .oidc_issuer = "https://auth.example.com",
                       .oidc_client_id = "desktop",
                       .data_dir = dir_.path() / "data",
                       .credential_scope = api::CredentialScope::velmora(),
                       .firm_rule = std::nullopt,
                       .product_name = std::nullopt};
  }
  fs::path db_path() const { return config().state_db_path(); }
  fs::path companion(const char* suffix) const { return db_path().string() + suffix; }

  // A seeded store on disk, as an earlier run left it.
  void seed() {
    fs::create_directories(db_path().parent_path());
    auto store = open_store(db_path());
    ASSERT_TRUE(store);
    // Taken before the rows go in: a reseed still owed would make the next Core::create empty the
    // projection, and the seeded rows with it.
    ok(store->take_reseed_owed());
    ok(store->upsert_account_root("old", "Smith"));
    // Differs from the first account only in case, so the two collide as Finder names: "old" keeps
    // "Smith" and "new" becomes "SMITH (2)".
    ok(store->upsert_account_root("new", "SMITH"));
    ok(store->apply_change_atomic(created(NodeKind::document, "old", "doc", "a:b.pdf")));
  }

  TempDir dir_;
};

TEST_F(CoreStoreTest, FinderReadsAnswerFromTheStoreUnderFinderNames) {
  seed();
  auto core = Core::create(config());
  ASSERT_TRUE(core) << core.error().message;

  auto roots = (*core)->finder().enumerate_for_finder("");
  ASSERT_TRUE(roots);
  ASSERT_EQ(roots->size(), 2u);
  EXPECT_EQ((*roots)[0].name, "SMITH (2)");
  EXPECT_EQ((*roots)[1].name, "Smith");
  EXPECT_EQ((*core)->finder().resolve_for_finder("new").value()->name, "SMITH (2)");
  EXPECT_EQ((*core)->finder().resolve_for_finder("doc").value()->name, "a-b.pdf");
  // resolve_item answers the stored name; only the Finder reads turn the colon into a dash.
  EXPECT_EQ((*core)->finder().resolve_item("doc").value()->name, "a:b.pdf");
  // An unknown id is a successful answer holding nothing, not an error, and listing under it gives
  // an empty list.
  EXPECT_EQ((*core)->finder().resolve_for_finder("nobody").value(), std::nullopt);
  EXPECT_TRUE((*core)->finder().enumerate_for_finder("nobody").value().empty());
}

TEST_F(CoreStoreTest, StoreFailureReachesTheFinderAsAnIoError) {
  seed();
  auto core = Core::create(config());
  ASSERT_TRUE(core);
  {
    auto db = raw_connection(db_path());
    // Text where a size belongs makes reading this row fail in a core that is already running.
    exec(db, "UPDATE nodes SET size = 'big' WHERE remote_id = 'doc'");
  }
  auto item = (*core)->finder().resolve_item("doc");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().kind(), api::ApiError::Kind::Io);
}

TEST_F(CoreStoreTest, CorruptDatabaseIsReplacedByANewOne) {
  fs::create_directories(db_path().parent_path());
  std::ofstream(db_path()) << "not a database";
  // SQLite pairs these companions with the database by path, so replacing the main file alone
  // would leave a foreign log beside the new one.
  std::ofstream(companion("-wal")) << "stale write-ahead log";
  std::ofstream(companion("-shm")) << "stale shared memory";

  auto core = Core::create(config());
  ASSERT_TRUE(core) << core.error().message;
  EXPECT_TRUE((*core)->finder().enumerate_for_finder("").value().empty());
  auto db = raw_connection(db_path());
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 6);
  EXPECT_EQ(text_of(db, "PRAGMA quick_check"), "ok");
}

TEST_F(CoreStoreTest, NewerDatabaseFailsConstructionWithTheStoresText) {
  fs::create_directories(db_path().parent_path());
  {
    auto db = raw_connection(db_path());
    // Nothing but the version is set: 9 is above the 6 this build writes, and that alone must stop
    // construction.
    exec(db, "PRAGMA user_version = 9");
  }
  auto core = Core::create(config());
  ASSERT_FALSE(core);
  EXPECT_EQ(core.error().message,
            "state db schema v9 was written by a newer build (this one understands v6) \u2014 "
            "update the app");
}

TEST_F(CoreStoreTest, OwedReseedEmptiesTheProjectionOnce) {
  seed();
  {
    auto db = raw_connection(db_path());
    exec(db, "INSERT INTO sync_meta VALUES ('reseed_owed', 1)");
  }
  {
    auto core = Core::create(config());
    ASSERT_TRUE(core);
    EXPECT_TRUE((*core)->finder().enumerate_for_finder("").value().empty());
  }
  auto db = raw_connection(db_path());
  // The flag is gone after one construction, so the next one keeps its rows.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sync_meta WHERE key = 'reseed_owed'"), 0);
  EXPECT_EQ(int_of(db, "SELECT value FROM sync_meta WHERE key = 'delta_floor'"),
            Store::kNoAnchorAnswerable);
}

}  // namespace
}  // namespace tq::drived

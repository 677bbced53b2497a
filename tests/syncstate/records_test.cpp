/*
 * Checks the store's reads and writes of individual records: listings, items, digests, app values,
 * the anchor, upload sessions, hydration times and health counts. Rows come in through the store's
 * own calls. Where a test needs a state such as a wrongly typed value or a dirty flag, it writes
 * through a raw connection inside a block, which closes that connection before the store is asked
 * again. Listings are compared as ordered id lists, so sort order is checked along with
 * membership.
 */
#include <gtest/gtest.h>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

using Ids = std::vector<std::string>;

class RecordsTest : public StoreTest {
 protected:
  // Keeps the order of the rows, on which the comparisons depend.
  Ids ids(const std::vector<ItemRow>& rows) {
    Ids result;
    for (const auto& row : rows) result.push_back(row.remote_id);
    return result;
  }
};

TEST_F(RecordsTest, ClientRootsAreListedInByteOrderOfTheirNames) {
  ok(store().upsert_account_root("r-lower", "acme"));
  ok(store().upsert_account_root("r-upper", "Zeta"));
  // The twins go in as b, then a, and are expected back that way, so equal names are not ordered
  // by server id.
  ok(store().upsert_account_root("r-twin-b", "Same"));
  ok(store().upsert_account_root("r-twin-a", "Same"));
  {
    auto db = raw();
    // This root has no `remote_id`. By name it would come first, but the listing must leave it
    // out.
    exec(db, "INSERT INTO nodes(account_id, kind, name, updated_at) "
             "VALUES ('x', 'account_root', 'Anonymous', 'x')");
  }
  // An empty parent id asks for the roots. In byte order capitals precede small letters, so "Zeta"
  // comes before "acme".
  auto roots = ok(store().children(""));
  EXPECT_EQ(ids(roots), (Ids{"r-twin-b", "r-twin-a", "r-upper", "r-lower"}));
  EXPECT_EQ(roots.front().parent_id, std::nullopt);
}

TEST_F(RecordsTest, FolderListsSubFoldersBeforeDocumentsWhateverTheirNames) {
  apply(created(NodeKind::document, "acc", "doc-a", "a.pdf"));
  apply(created(NodeKind::folder, "acc", "folder-z", "zz"));
  apply(created(NodeKind::document, "acc", "doc-B", "B.pdf"));
  apply(created(NodeKind::folder, "acc", "folder-y", "yy"));
  auto rows = ok(store().children("acc"));
  // Folders come first, then names in byte order within each kind, which puts "B.pdf" before
  // "a.pdf".
  EXPECT_EQ(ids(rows), (Ids{"folder-y", "folder-z", "doc-B", "doc-a"}));
  EXPECT_EQ(rows.front().parent_id, "acc");
  // An unknown parent or a document gives an empty listing, not an error.
  EXPECT_EQ(ok(store().children("nobody")).size(), 0u);
  EXPECT_EQ(ok(store().children("doc-a")).size(), 0u);
}

TEST_F(RecordsTest, ItemCarriesItsParentsServerId) {
  apply(created(NodeKind::folder, "acc", "f", "F"));
  apply(created(NodeKind::document, "acc", "d", "d.pdf", "f"));
  EXPECT_EQ(ok(store().item("acc"))->parent_id, std::nullopt);
  EXPECT_EQ(ok(store().item("d"))->parent_id, "f");
  // An unknown id is an empty result, not a failure.
  EXPECT_EQ(ok(store().item("nobody")), std::nullopt);
}

TEST_F(RecordsTest, ValueOfTheWrongTypeFailsTheReadAsSqlite) {
  apply(created(NodeKind::document, "acc", "d", "d.pdf"));
  {
    auto db = raw();
    // SQLite keeps text it cannot convert even in an INTEGER column, so the bad value gets in and
    // only the typed read notices it.
    exec(db, "UPDATE nodes SET size = 'big' WHERE remote_id = 'd'");
  }
  auto row = store().item("d");
  ASSERT_FALSE(row);
  ASSERT_NE(row.error().sqlite(), nullptr);
  EXPECT_EQ(row.error().to_string(), "sqlite: invalid column type text at index 5 (size)");
}

TEST_F(RecordsTest, DigestIsReadAsLowerCaseHexWithLeadingZeros) {
  apply(created(NodeKind::document, "acc", "d", "d.pdf"));
  apply(created(NodeKind::document, "acc", "none", "n.pdf"));
  {
    auto db = raw();
    exec(db, "UPDATE nodes SET sha256 = x'00ab' WHERE remote_id = 'd'");
  }
  // Two bytes give four digits; formatting the value as a number would lose the leading zeros.
  EXPECT_EQ(ok(store().sha_hex("d")), "00ab");
  // A document without a digest and an unknown id give the same empty answer, so callers cannot
  // tell them apart.
  EXPECT_EQ(ok(store().sha_hex("none")), std::nullopt);
  EXPECT_EQ(ok(store().sha_hex("nobody")), std::nullopt);
}

TEST_F(RecordsTest, AppValuesLiveUnderTheirOwnPrefix) {
  ok(store().set_app_meta("last_server_ok_at", 1700));
  ok(store().set_app_meta("last_server_ok_at", 1800));
  EXPECT_EQ(ok(store().app_meta("last_server_ok_at")), 1800);
  // The key is stored with "app." in front, so an app value cannot overwrite one of the store's
  // own entries of the same name.
  EXPECT_EQ(ok(store().meta("app.last_server_ok_at")), 1800);
  EXPECT_EQ(ok(store().meta("last_server_ok_at")), std::nullopt);
  ok(store().clear_app_meta("last_server_ok_at"));
  EXPECT_EQ(ok(store().app_meta("last_server_ok_at")), std::nullopt);
}

TEST_F(RecordsTest, AnchorKeepsTheLastValueUntilAWipe) {
  EXPECT_EQ(ok(store().anchor()), std::nullopt);
  ok(store().set_anchor(5));
  // The second value replaces the first, as `sync_cursor` admits only the row with id 1.
  ok(store().set_anchor(9));
  EXPECT_EQ(ok(store().anchor()), 9);
  ok(store().wipe());
  EXPECT_EQ(ok(store().anchor()), std::nullopt);
}

TEST_F(RecordsTest, RememberingAnUploadTwiceKeepsOneRowAndThePromotedDocument) {
  ok(store().remember_upload("drive:k", "u1", "aa", 10, 11));
  ok(store().mark_upload_promoted("drive:k", "doc-1"));
  // The missing declared size overwrites the earlier 11, yet `document_id` must survive. Deleting
  // and reinserting the row would lose it.
  ok(store().remember_upload("drive:k", "u2", "bb", 20, std::nullopt));
  auto row = ok(store().upload_session("drive:k"));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->upload_id, "u2");
  EXPECT_EQ(row->sha256, "bb");
  EXPECT_EQ(row->size, 20);
  EXPECT_EQ(row->declared_size, std::nullopt);
  auto db = raw();
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM upload_sessions"), 1);
  EXPECT_EQ(text_of(db, "SELECT document_id FROM upload_sessions"), "doc-1");

  // Marking or forgetting an unknown key succeeds.
  ok(store().mark_upload_promoted("drive:none", "x"));
  ok(store().forget_upload("drive:none"));
  ok(store().forget_upload("drive:k"));
  EXPECT_EQ(ok(store().upload_session("drive:k")), std::nullopt);
}

TEST_F(RecordsTest, ForgettingUploadsUnderAPrefixTakesOnlyTheKeysThatBeginWithItsBytes) {
  // Pairs each key with its expected fate. The prefix contains % and _, which are wildcards in
  // LIKE, so only a comparison of the leading bytes gets all six right. A key equal to the prefix
  // counts as beginning with it.
  const struct {
    std::string key;
    bool forgotten;
  } keys[] = {
      {"k%_|1", true},
      {"k%_|", true},
      {"kab|1", false},   // what the prefix matches as a LIKE or GLOB pattern
      {"K%_|1", false},   // what LIKE matches, blind to ASCII case
      {"k%_", false},     // shorter than the prefix
      {"xk%_|1", false},  // holding it further on
  };
  for (const auto& k : keys) ok(store().remember_upload(k.key, "u", "aa", 1, std::nullopt));

  ok(store().forget_uploads_under("k%_|"));

  for (const auto& k : keys) {
    SCOPED_TRACE(k.key);
    EXPECT_EQ(ok(store().upload_session(k.key)).has_value(), !k.forgotten);
  }
}

TEST_F(RecordsTest, EvictionListsCleanDocumentsFetchedByTheCutoffOldestFirst) {
  apply(created(NodeKind::folder, "acc", "folder", "F"));
  // "b-same" is created and marked before "a-same", so the order expected below cannot come from
  // insertion.
  for (const char* id : {"at-cutoff", "after", "never", "dirty", "b-same", "a-same"}) {
    apply(created(NodeKind::document, "acc", id, id));
  }
  ok(store().mark_hydrated("at-cutoff", 100));
  ok(store().mark_hydrated("after", 101));
  ok(store().mark_hydrated("dirty", 50));
  ok(store().mark_hydrated("b-same", 10));
  ok(store().mark_hydrated("a-same", 10));
  // Marking a folder succeeds but stores nothing, as the raw query below confirms.
  ok(store().mark_hydrated("folder", 10));
  {
    auto db = raw();
    exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id = 'dirty'");
    EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE remote_id = 'folder' "
                         "AND hydrated_at IS NULL"),
              1);
  }
  // The cutoff is inclusive: 100 is listed and 101 is not. "never" has no time and "dirty" has
  // local changes, so both are left out. The two fetched at 10 are ordered by id.
  EXPECT_EQ(ok(store().eviction_candidates(100)), (Ids{"a-same", "b-same", "at-cutoff"}));
  ok(store().clear_hydrated("a-same"));
  EXPECT_EQ(ok(store().eviction_candidates(100)), (Ids{"b-same", "at-cutoff"}));
}

TEST_F(RecordsTest, HealthAddsQueuedAndDirtyAndCleanlinessSeesEither) {
  apply(created(NodeKind::folder, "acc", "f", "F"));
  apply(created(NodeKind::document, "acc", "d1", "1"));
  apply(created(NodeKind::document, "acc", "d2", "2"));
  ok(store().remember_upload("drive:k", "u", "aa", 1, std::nullopt));
  // An open upload session alone does not make the store unclean.
  EXPECT_TRUE(ok(store().is_clean()));
  {
    auto db = raw();
    // Queues five operations on one folder, with keys k1 to k5 because `idempotency_key` is
    // unique.
    exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5) "
         "INSERT INTO pending_ops(node_id, op, payload, idempotency_key) "
         "SELECT (SELECT node_id FROM nodes WHERE remote_id = 'f'), 'rename', '{}', 'k' || i "
         "FROM n;");
  }
  EXPECT_FALSE(ok(store().is_clean()));
  {
    auto db = raw();
    exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id IN ('d1', 'd2')");
  }
  auto health = ok(store().health());
  // Five queued operations plus two dirty documents make 7.
  EXPECT_EQ(health.unsynced, 7u);
  EXPECT_EQ(health.uploads, 1u);
  // Counts the folder and the two documents but not the account root.
  EXPECT_EQ(health.items, 3u);
  EXPECT_FALSE(health.listing_pending);  // rows, and no seed pending
  // A pending seed sets the flag although rows exist, even when it was begun without roots.
  ok(store().begin_populate({}));
  EXPECT_TRUE(ok(store().health()).listing_pending);
}

}  // namespace
}  // namespace tq::syncstate::testing

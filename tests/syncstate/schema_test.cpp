/*
 * Checks what opening a store does to the file it finds: a missing file gets the current schema,
 * versions 1 to 5 are migrated, and newer, foreign or damaged input is refused with a distinct
 * error. Tests put the starting file in place first, call open_store, then read the result through
 * a raw connection that bypasses the store. The last two tests cover operations on an open store:
 * wipe, which empties the tables but keeps the schema, and transaction, which commits or undoes
 * its body as a whole.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "old_schemas.hpp"
#include "store_testing.hpp"
#include "tq/reconcile/name.hpp"

namespace tq::syncstate::testing {
namespace {

using Columns = std::vector<std::string>;

// The order matters because the comparison is by position. Columns introduced by later versions
// stand last, where ALTER TABLE adds them, so a new file and a migrated one agree.
const Columns kNodesColumns{"node_id",     "remote_id", "account_id", "parent_node", "kind",
                            "name",        "etag",      "size",       "sha256",      "read_only",
                            "pin_state",   "hydration", "local_dirty", "fs_identity", "updated_at",
                            "modified_at", "name_key",  "hydrated_at"};
const Columns kUploadColumns{"item_key",   "upload_id",     "sha256",     "size",
                             "created_at", "declared_size", "document_id"};

// Holds only a path and opens no store, because many tests must write an old or broken file before
// the store first sees it.
class SchemaTest : public ::testing::Test {
 protected:
  std::filesystem::path db_path() const { return dir_.file("state.sqlite3"); }

  TempDir dir_;
};

TEST_F(SchemaTest, MissingFileIsCreatedAtVersionSixWithEveryTableAndAReseedOwed) {
  // The store is a temporary and closes at the end of this statement, so the checks read the file
  // after its creator has gone.
  ASSERT_TRUE(open_store(db_path()));
  auto db = raw_connection(db_path());
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 6);
  // SQLite adds `sqlite_sequence` itself because `sync_deltas` uses AUTOINCREMENT.
  EXPECT_EQ(texts_of(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
            (Columns{"conflicts", "nodes", "pending_ops", "populate_done", "sqlite_sequence",
                     "sync_cursor", "sync_deltas", "sync_meta", "upload_sessions"}));
  // Indexes that SQLite makes for UNIQUE and PRIMARY KEY have no SQL text, so this condition
  // leaves only the ones created explicitly.
  EXPECT_EQ(texts_of(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL "
                         "ORDER BY name"),
            (Columns{"nodes_parent_key", "sync_deltas_seq_idx"}));
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE type IN ('trigger', 'view')"), 0);
  EXPECT_EQ(columns_of(db, "nodes"), kNodesColumns);
  EXPECT_EQ(columns_of(db, "upload_sessions"), kUploadColumns);
  EXPECT_EQ(columns_of(db, "pending_ops"),
            (Columns{"op_id", "node_id", "op", "payload", "idempotency_key", "attempts",
                     "not_before", "last_error"}));
  EXPECT_EQ(columns_of(db, "sync_deltas"), (Columns{"id", "seq", "item_id", "op"}));
  EXPECT_EQ(columns_of(db, "conflicts"), (Columns{"id", "node_id", "detected_at", "kind",
                                                  "resolution", "conflict_copy_name"}));
  EXPECT_EQ(int_of(db, "SELECT value FROM sync_meta WHERE key = 'reseed_owed'"), 1);
  // WAL mode is recorded in the file, so a connection that never set it still reports it.
  EXPECT_EQ(text_of(db, "PRAGMA journal_mode"), "wal");
}

TEST_F(SchemaTest, ColumnsRefuseValuesOutsideTheirEnumerations) {
  ASSERT_TRUE(open_store(db_path()));
  auto db = raw_connection(db_path());
  // Each statement breaks one rule and is otherwise valid: an unknown kind, pin state or delta
  // operation, and a cursor id other than 1.
  for (const char* bad : {
           "INSERT INTO nodes(account_id, kind, name, updated_at) VALUES ('a', 'account', 'n', 'x')",
           "INSERT INTO nodes(account_id, kind, name, updated_at, pin_state) "
           "VALUES ('a', 'folder', 'n', 'x', 'kept')",
           "INSERT INTO sync_deltas(seq, item_id, op) VALUES (1, 'a', 'remove')",
           "INSERT INTO sync_cursor(id, anchor) VALUES (2, 5)",
       }) {
    auto done = db.execute_batch(bad);
    ASSERT_FALSE(done) << bad;
    // primary() drops the extended part of the code: a failed CHECK is 275, or 256 + 19.
    EXPECT_EQ(done.error().primary(), 19) << bad;  // SQLITE_CONSTRAINT
  }
}

// A starting version and whether a reseed must be owed after migrating from it.
struct MigrationCase {
  int version;
  bool reseed_owed;
};

// Combines the path helpers of SchemaTest with the parameter, so each version runs on a file of
// its own.
class MigrationTest : public SchemaTest, public ::testing::WithParamInterface<MigrationCase> {};

TEST_P(MigrationTest, OlderFileEndsAtVersionSixWithEveryColumn) {
  const auto [version, reseed_owed] = GetParam();
  write_old_schema(db_path(), version);
  {
    auto db = raw_connection(db_path());
    // Names only columns that exist in versions 1 to 5, so the same rows fit every case. The
    // document's name has an accent as a separate combining character and a capital extension,
    // which gives the name key something to normalise.
    exec(db,
         "INSERT INTO nodes(node_id, remote_id, account_id, kind, name, updated_at) VALUES "
         "(1, 'acc', 'acc', 'account_root', 'Acme', '2024-01-01 00:00:00');"
         "INSERT INTO nodes(node_id, remote_id, account_id, parent_node, kind, name, updated_at) "
         "VALUES (2, 'doc', 'acc', 1, 'document', 'Re\u0301port.PDF', '2024-01-01 00:00:00');");
  }
  auto store = open_store(db_path());
  ASSERT_TRUE(store) << store.error().to_string();

  auto db = raw_connection(db_path());
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 6);
  EXPECT_EQ(columns_of(db, "nodes").size(), kNodesColumns.size());
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes"), 2) << "the rows are kept";
  EXPECT_EQ(columns_of(db, "upload_sessions").size(), kUploadColumns.size());
  // Migration invents no fetch time for old rows. Without one, a document is not listed for
  // eviction until it is marked.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE hydrated_at IS NOT NULL"), 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name = 'nodes_sibling'"), 0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name IN "
                       "('nodes_parent_key', 'sync_deltas_seq_idx')"),
            2);
  // Files from versions 1 to 4 must be listed again; version 5 keeps its data without owing a
  // reseed.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sync_meta WHERE key = 'reseed_owed' AND value = 1"),
            reseed_owed ? 1 : 0);
  // Only files up to version 3 lack `name_key` and have it filled. In versions 4 and 5 the column
  // already exists, and the rows inserted above leave it null.
  if (version <= 3) {
    // Compares with finder_key itself, so the stored keys must match those computed elsewhere with
    // the same function. The root's "acme" shows the folding of capitals.
    EXPECT_EQ(text_of(db, "SELECT name_key FROM nodes WHERE node_id = 2"),
              reconcile::finder_key("Re\u0301port.PDF"));
    EXPECT_EQ(text_of(db, "SELECT name_key FROM nodes WHERE node_id = 1"), "acme");
  }
}

// The last argument names the cases v1 to v5, so a failure shows its starting version.
INSTANTIATE_TEST_SUITE_P(EveryOlderVersion, MigrationTest,
                         ::testing::Values(MigrationCase{1, true}, MigrationCase{2, true},
                                           MigrationCase{3, true}, MigrationCase{4, true},
                                           MigrationCase{5, false}),
                         [](const auto& info) { return "v" + std::to_string(info.param.version); });

TEST_F(SchemaTest, VersionTwoDropsPanelUploadsAndKeepsTheOthersWithoutADeclaredSize) {
  write_old_schema(db_path(), 2);
  {
    auto db = raw_connection(db_path());
    // The five values go in by position and match the five columns of version 2. The second key is
    // in capitals and must be dropped too: this prefix match ignores ASCII case, unlike
    // forget_uploads_under.
    exec(db,
         "INSERT INTO upload_sessions VALUES ('panel:abc', 'u1', 'aa', 1, '2024-01-01 00:00:00');"
         "INSERT INTO upload_sessions VALUES ('PANEL:def', 'u2', 'bb', 2, '2024-01-01 00:00:00');"
         "INSERT INTO upload_sessions VALUES ('drive:xyz', 'u3', 'cc', 3, '2024-01-01 00:00:00');");
  }
  auto store = open_store(db_path());
  ASSERT_TRUE(store) << store.error().to_string();
  auto kept = store->upload_session("drive:xyz");
  // The outer value says that the read succeeded, the inner one that the row exists.
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->upload_id, "u3");
  // The declared size stays unknown and is not filled from the stored size of 3.
  EXPECT_EQ((*kept)->declared_size, std::nullopt);
  auto db = raw_connection(db_path());
  EXPECT_EQ(texts_of(db, "SELECT item_key FROM upload_sessions"), Columns{"drive:xyz"});
}

TEST_F(SchemaTest, VersionThreeThatAlreadyHasNewerColumnsMigrates) {
  write_old_schema(db_path(), 3);
  {
    auto db = raw_connection(db_path());
    // Adding a column that exists is an error in SQLite, so the migration has to look before it
    // adds `document_id`.
    exec(db, "ALTER TABLE upload_sessions ADD COLUMN document_id TEXT;");
  }
  auto store = open_store(db_path());
  ASSERT_TRUE(store) << store.error().to_string();
  auto db = raw_connection(db_path());
  // Comparing the full list also shows that the column is present just once and in its usual
  // place.
  EXPECT_EQ(columns_of(db, "upload_sessions"), kUploadColumns);
}

TEST_F(SchemaTest, FailureInTheMiddleOfAMigrationLeavesTheFileAsItWas) {
  // The trigger fires once per updated row, so the root inserted below is essential: with `nodes`
  // empty, the migration would succeed.
  write_old_schema(db_path(), 2);
  {
    auto db = raw_connection(db_path());
    // Filling the name keys updates nodes, which this trigger refuses: the migration fails
    // after it has already added columns and deleted upload rows.
    exec(db,
         "INSERT INTO nodes(remote_id, account_id, kind, name, updated_at) "
         "VALUES ('acc', 'acc', 'account_root', 'Acme', 'x');"
         "INSERT INTO upload_sessions VALUES ('panel:abc', 'u1', 'aa', 1, 'x');"
         "CREATE TRIGGER refuse BEFORE UPDATE ON nodes BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  }
  auto store = open_store(db_path());
  ASSERT_FALSE(store);
  ASSERT_NE(store.error().sqlite(), nullptr) << store.error().debug_string();
  // The trigger's own text comes through, which proves that the failure happened at the intended
  // step.
  EXPECT_EQ(store.error().to_string(), "sqlite: refused");

  auto db = raw_connection(db_path());
  // The number is still 2, so the next open starts the migration from the beginning and not
  // halfway.
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 2);
  EXPECT_EQ(columns_of(db, "upload_sessions"),
            (Columns{"item_key", "upload_id", "sha256", "size", "created_at"}));
  // Version 2 has 15 columns; `modified_at` and `name_key` would make 17.
  EXPECT_EQ(columns_of(db, "nodes").size(), 15u);
  // The panel upload that the migration deletes is back.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM upload_sessions"), 1);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name IN ('sync_meta', "
                       "'populate_done', 'nodes_parent_key')"),
            0);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sqlite_master WHERE name = 'nodes_sibling'"), 1);
}

TEST_F(SchemaTest, NewerSchemaIsRefusedAndLeftUntouched) {
  {
    auto db = raw_connection(db_path());
    // Version 7 is one above the newest supported. The single table makes it easy to see whether
    // opening added anything.
    exec(db, "CREATE TABLE future (x INTEGER); PRAGMA user_version = 7;");
  }
  auto store = open_store(db_path());
  ASSERT_FALSE(store);
  const auto* too_new = std::get_if<StateError::SchemaTooNew>(&store.error().variant());
  ASSERT_NE(too_new, nullptr) << store.error().debug_string();
  // The error carries both numbers, and the message below is built from them.
  EXPECT_EQ(too_new->found, 7);
  EXPECT_EQ(too_new->supported, 6);
  EXPECT_EQ(store.error().to_string(),
            "state db schema v7 was written by a newer build (this one understands v6) \u2014 "
            "update the app");
  EXPECT_EQ(store.error().debug_string(), "SchemaTooNew { found: 7, supported: 6 }");

  auto db = raw_connection(db_path());
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 7);
  // Only the original table remains, so the version was checked before any table was created.
  EXPECT_EQ(texts_of(db, "SELECT name FROM sqlite_master"), Columns{"future"});
}

TEST_F(SchemaTest, FileThatIsNoDatabaseIsCorrupt) {
  // A database file begins with a fixed header string, which this text lacks. The store reports
  // that as corrupt, the error that calls for a full re-anchor.
  std::ofstream(db_path()) << "these are my notes, not a database\n";
  auto store = open_store(db_path());
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is_corrupt()) << store.error().debug_string();
  EXPECT_EQ(store.error().to_string(),
            "state db is not usable \u2014 a full re-anchor is required");
}

TEST_F(SchemaTest, PathWithANulByteFailsAsSqlite) {
  // The length of 14 keeps the zero byte: 5 characters, the byte itself and 8 more. Without it the
  // string would end at "state", and a C interface given this path would open a file of that name.
  auto store = open_store(std::string("state\0.sqlite3", 14));
  ASSERT_FALSE(store);
  EXPECT_NE(store.error().sqlite(), nullptr) << store.error().debug_string();
}

TEST_F(SchemaTest, WipeEmptiesEveryTableButKeepsSchemaAndRingIds) {
  auto store = open_store(db_path());
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->apply_change_atomic(created(NodeKind::document, "acc", "doc", "a.txt")));
  // Two changed ids write two rows, which take ids 1 and 2 in `sync_deltas`.
  ASSERT_TRUE(store->record_deltas(3, ChangeEffect{{"doc", "acc"}, {}}));
  ASSERT_TRUE(store->remember_upload("drive:doc", "u", "aa", 1, std::nullopt));
  ASSERT_TRUE(store->set_anchor(3));
  ASSERT_TRUE(store->set_app_meta("last_server_ok_at", 10));
  {
    auto db = raw_connection(db_path());
    // Fills the tables that the calls above do not reach, so an empty count later shows a real
    // deletion.
    exec(db,
         "INSERT INTO pending_ops(node_id, op, payload, idempotency_key) "
         "SELECT node_id, 'rename', '{}', 'k' FROM nodes WHERE remote_id = 'doc';"
         "INSERT INTO conflicts(detected_at, kind, resolution) VALUES ('x', 'y', 'z');"
         "INSERT INTO populate_done VALUES ('acc');");
  }
  ASSERT_TRUE(store->owe_heal("acc", 3));
  // The queued operation refers to a node, so wipe has to clear `pending_ops` as well, whereas a
  // reset for a reseed fails on such a row.
  ASSERT_TRUE(store->wipe());

  auto db = raw_connection(db_path());
  for (const char* table : {"nodes", "pending_ops", "upload_sessions", "sync_cursor",
                            "sync_deltas", "conflicts", "sync_meta", "populate_done"}) {
    EXPECT_EQ(int_of(db, std::string("SELECT count(*) FROM ") + table), 0) << table;
  }
  EXPECT_TRUE(store->owed_heals().value().empty());
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 6);
  ASSERT_TRUE(store->record_deltas(4, ChangeEffect{{"next"}, {}}));
  // The new row gets id 3, not 1: wipe leaves the AUTOINCREMENT counter alone, so ids handed out
  // before it are not used again.
  EXPECT_EQ(int_of(db, "SELECT id FROM sync_deltas"), 3);
}

TEST_F(SchemaTest, TransactionKeepsNothingOfAFailedBodyAndEverythingOfAGoodOne) {
  auto store = open_store(db_path());
  ASSERT_TRUE(store);
  auto failed = store->transaction([](Store& s) -> StateResult<void> {
    if (auto done = s.set_anchor(5); !done) return done;
    // The result type differs from the body's, so the error has to be wrapped again; the anchor's
    // result above can be returned as it is.
    if (auto done = s.apply_change_atomic(created(NodeKind::folder, "acc", "f", "F")); !done)
      return std::unexpected(done.error());
    // Both writes have succeeded by now, so the returned error alone must undo them.
    return std::unexpected(StateError::Corrupt{});
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().is_corrupt());
  EXPECT_EQ(ok(store->anchor()), std::nullopt);
  EXPECT_EQ(ok(store->node_id_by_remote("f")), std::nullopt);

  // A body may also return a value, which transaction passes on after the commit.
  auto committed = store->transaction([](Store& s) -> StateResult<int> {
    if (auto done = s.set_anchor(7); !done) return std::unexpected(done.error());
    return 42;
  });
  ASSERT_TRUE(committed);
  EXPECT_EQ(*committed, 42);
  auto db = raw_connection(db_path());
  // Read through a second connection, which can see the anchor only once it is committed.
  EXPECT_EQ(int_of(db, "SELECT anchor FROM sync_cursor"), 7);
}

}  // namespace
}  // namespace tq::syncstate::testing

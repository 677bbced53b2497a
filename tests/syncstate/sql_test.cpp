// The thin layer over SQLite: statements, the cache, typed reads and extended result codes.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store_testing.hpp"
#include "tq/syncstate/sql/transaction.hpp"

namespace tq::syncstate::sql {
namespace {

using testing::TempDir;

// The database file lies in the caller's folder, so `dir` has to be declared before the connection
// and outlive it. `cache` is the number of idle statements the connection may keep.
Connection open_connection(const TempDir& dir, std::size_t cache) {
  auto db = Connection::open(dir.file("t.db").string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                             cache);
  EXPECT_TRUE(db);
  return std::move(*db);
}

TEST(SqlTest, CachedStatementIsReusedAndTheLeastRecentlyUsedIsDropped) {
  TempDir dir;
  auto db = open_connection(dir, 2);
  sqlite3_stmt* first = nullptr;
  {
    // The scope matters: a statement goes back to the cache when it is destroyed, so the handle is
    // noted inside the braces and compared with a later one.
    auto statement = db.prepare_cached("SELECT 1");
    ASSERT_TRUE(statement);
    first = statement->handle();
  }
  {
    auto again = db.prepare_cached("SELECT 1");
    EXPECT_EQ(again->handle(), first);
    // Taken out while in use: a second user gets a statement of its own.
    auto second = db.prepare_cached("SELECT 1");
    EXPECT_NE(second->handle(), first);
  }
  (void)db.prepare_cached("SELECT 2");
  (void)db.prepare_cached("SELECT 3");
  // "SELECT 1" was used least recently and fell out of the two places.
  int open_statements = 0;
  // sqlite3_next_stmt walks the statements of the connection that are not yet finalized, so a
  // count of 2 shows that a dropped statement was finalized and not merely forgotten by the cache.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db.handle(), nullptr); s; s = sqlite3_next_stmt(db.handle(), s))
    ++open_statements;
  EXPECT_EQ(open_statements, 2);
}

TEST(SqlTest, CachedStatementComesBackWithoutItsBindings) {
  TempDir dir;
  auto db = open_connection(dir, 4);
  {
    auto statement = db.prepare_cached("SELECT ?1");
    statement->bind(1, std::int64_t{7});
    // The statement is given back in the middle of its run, on a row and with 7 bound.
    ASSERT_TRUE(*statement->step());
  }
  auto statement = db.prepare_cached("SELECT ?1");
  ASSERT_TRUE(*statement->step());
  // SQLite reads an unbound parameter as NULL; a binding left over from the first use would show
  // here as an integer.
  EXPECT_EQ(sqlite3_column_type(statement->handle(), 0), SQLITE_NULL);
}

TEST(SqlTest, FailuresCarryExtendedResultCodesAndSqlitesText) {
  TempDir dir;
  auto db = open_connection(dir, 4);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (k TEXT PRIMARY KEY)"));
  ASSERT_TRUE(db.execute_batch("INSERT INTO t VALUES ('a')"));
  auto duplicate = db.prepare("INSERT INTO t VALUES ('a')");
  // The key is checked when the row is written, so the prepare succeeds and only the run fails.
  auto run = duplicate->run();
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().code, SQLITE_CONSTRAINT_PRIMARYKEY);
  // An extended code keeps its primary code in the low byte: 1555 & 0xff is 19, SQLITE_CONSTRAINT.
  EXPECT_EQ(run.error().primary(), SQLITE_CONSTRAINT);
  EXPECT_EQ(run.error().message, "UNIQUE constraint failed: t.k");

  auto bad = db.prepare("SELEKT 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, SQLITE_ERROR);
}

TEST(SqlTest, BindFailureIsAnsweredByTheStep) {
  TempDir dir;
  auto db = open_connection(dir, 4);
  auto statement = db.prepare("SELECT ?1");
  // The statement has one parameter, so index 5 is out of range. The bind's failure is held back
  // until the step, which answers it instead of a row with NULL in it.
  statement->bind(5, std::int64_t{1});
  auto row = statement->step();
  ASSERT_FALSE(row);
  EXPECT_EQ(row.error().code, SQLITE_RANGE);
}

TEST(SqlTest, ReaderRefusesNullAndOtherTypesWhereAValueIsRequired) {
  TempDir dir;
  auto db = open_connection(dir, 4);
  auto statement = db.prepare("SELECT NULL AS missing, 'x' AS word, 3 AS number");
  ASSERT_TRUE(*statement->step());
  RowReader optional(*statement);
  EXPECT_EQ(optional.optional_text(0), std::nullopt);
  EXPECT_EQ(optional.optional_int64(2), 3);
  EXPECT_FALSE(optional.failed());

  RowReader strict(*statement);
  // A strict read that fails still answers an empty value and notes the failure in the reader, so
  // a caller can read a whole row and ask failed() once afterwards.
  EXPECT_EQ(strict.text(0), "");
  ASSERT_TRUE(strict.failed());
  EXPECT_EQ(strict.failure().message, "invalid column type null at index 0 (missing)");
  // A fresh reader on the same row starts without the NULL failure above, so the code seen next
  // comes from reading 'x' as an integer. SQLite itself would convert that text to 0.
  RowReader mismatched(*statement);
  (void)mismatched.int64(1);
  EXPECT_EQ(mismatched.failure().code, SQLITE_MISMATCH);
}

TEST(SqlTest, SavepointsNestAndRollBackAlone) {
  TempDir dir;
  auto db = open_connection(dir, 4);
  ASSERT_TRUE(db.execute_batch("CREATE TABLE t (v INTEGER)"));
  using Outcome = std::expected<void, SqlError>;
  auto outer = in_transaction(db, Begin::immediate, [&]() -> Outcome {
    if (auto done = db.execute_batch("INSERT INTO t VALUES (1)"); !done) return done;
    // ROLLBACK TO undoes the work but leaves the savepoint open, so a RELEASE has to follow to
    // take it off the stack.
    const Savepoint inner_savepoint{"SAVEPOINT inner", "RELEASE inner",
                                    "ROLLBACK TO inner; RELEASE inner"};
    auto inner = in_savepoint(db, inner_savepoint, [&]() -> Outcome {
      if (auto done = db.execute_batch("INSERT INTO t VALUES (2)"); !done) return done;
      // No statement has failed here: the returned error alone makes in_savepoint roll back row 2.
      return std::unexpected(SqlError{SQLITE_ABORT, "stop"});
    });
    EXPECT_FALSE(inner);
    // The outer body answers success in spite of the inner failure, so the transaction commits
    // with row 1.
    return {};
  });
  ASSERT_TRUE(outer);
  auto count = db.prepare("SELECT group_concat(v) FROM t");
  ASSERT_TRUE(*count->step());
  // A surviving second row would give both values in one text, and a lost outer insert would give
  // NULL.
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(count->handle(), 0)), "1");
}

}  // namespace
}  // namespace tq::syncstate::sql

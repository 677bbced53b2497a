/*
 * Gives store tests two ways into one database file: the store itself, and plain SQLite
 * connections that prepare or inspect rows behind it. The text and number readers go through
 * first_column, which runs a query and keeps column 0 as optional text; they differ in what they
 * make of a missing row or a NULL. The change builders rest on one another, `created` filling in a
 * snapshot and handing it to `change`. Both fixtures open their store through open_store, so their
 * files follow the same naming rule.
 */
#include "store_testing.hpp"

#include <sqlite3.h>

#include "tq/reconcile/name.hpp"

namespace tq::syncstate::testing {

StateResult<Store> open_store(const std::filesystem::path& path) {
  return Store::open(path, &reconcile::finder_key);
}

sql::Connection raw_connection(const std::filesystem::path& path) {
  auto db = sql::Connection::open(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, 4);
  if (!db) throw std::runtime_error("cannot open " + path.string() + ": " + db.error().message);
  // A test may hold the store open on the same file; SQLite then waits up to five seconds for a
  // lock before it answers busy.
  exec(*db, "PRAGMA busy_timeout = 5000");
  return std::move(*db);
}

void exec(sql::Connection& db, const std::string& sql) {
  auto done = db.execute_batch(sql);
  // ASSERT_TRUE returns from this function only: the test is marked failed, but the caller goes
  // on.
  ASSERT_TRUE(done) << sql << ": " << done.error().message;
}

namespace {
std::vector<std::optional<std::string>> first_column(sql::Connection& db, const std::string& sql) {
  std::vector<std::optional<std::string>> values;
  auto statement = db.prepare(sql);
  // EXPECT and an early return, because gtest's ASSERT macros need a function that returns void.
  EXPECT_TRUE(statement) << sql << ": " << statement.error().message;
  if (!statement) return values;
  for (;;) {
    auto row = statement->step();
    EXPECT_TRUE(row) << sql << ": " << row.error().message;
    // An error and the end of the rows both end the loop, with the rows read so far as the answer.
    if (!row || !*row) return values;
    // SQLite converts numbers to text here, which int_of parses back, and answers a null pointer
    // for NULL. The pointer holds only until the next step, so the text is copied at once.
    auto* text = sqlite3_column_text(statement->handle(), 0);
    values.push_back(text ? std::optional<std::string>(reinterpret_cast<const char*>(text))
                          : std::nullopt);
  }
}
}  // namespace

std::int64_t int_of(sql::Connection& db, const std::string& sql) {
  auto values = first_column(db, sql);
  EXPECT_FALSE(values.empty() || !values.front()) << sql << " answered no value";
  // The -1 only lets the caller go on; the expectation above is what tells a missing value from a
  // stored -1.
  return values.empty() || !values.front() ? -1 : std::stoll(*values.front());
}

std::optional<std::string> text_of(sql::Connection& db, const std::string& sql) {
  auto values = first_column(db, sql);
  // No row and a NULL in the first row both answer nullopt.
  return values.empty() ? std::nullopt : values.front();
}

std::vector<std::string> texts_of(sql::Connection& db, const std::string& sql) {
  std::vector<std::string> texts;
  // NULL becomes the word, so each row keeps its place in the list.
  for (auto& value : first_column(db, sql)) texts.push_back(value.value_or("NULL"));
  return texts;
}

std::vector<std::string> columns_of(sql::Connection& db, const std::string& table) {
  // The table name is spliced into a quoted literal and must hold no quote itself. Ordering by cid
  // gives the columns in the order of the table.
  return texts_of(db, "SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
}

void age_stamps(const std::filesystem::path& db) {
  auto connection = raw_connection(db);
  exec(connection, "UPDATE nodes SET updated_at = '" + std::string(kAgedStamp) + "'");
}

std::vector<std::string> rows_and_stamps(const std::filesystem::path& db) {
  auto connection = raw_connection(db);
  // quote() turns NULL into text; a bare NULL would make the whole concatenated row NULL. It also
  // marks where each text ends, so neighbouring values can't run together. A moved stamp is shown
  // by its length and not its time, since two files are written at different moments.
  return texts_of(connection,
                  "SELECT quote(node_id) || quote(remote_id) || quote(parent_node) || quote(name) || "
                  "quote(name_key) || CASE WHEN updated_at = '" + std::string(kAgedStamp) +
                      "' THEN ' aged' ELSE ' restamped, ' || length(updated_at) || ' characters' END "
                      "FROM nodes ORDER BY node_id");
}

Snapshot snapshot(std::string name, std::optional<std::string> parent) {
  Snapshot snap;
  snap.name = std::move(name);
  snap.parent_id = std::move(parent);
  return snap;
}

ServerChange change(ServerOp op, NodeKind kind, std::string account, std::string item,
                    Snapshot snapshot, std::int64_t seq) {
  ServerChange result;
  result.seq = seq;
  result.account_id = std::move(account);
  result.item_id = std::move(item);
  result.kind = kind;
  result.op = op;
  result.snapshot = std::move(snapshot);
  return result;
}

ServerChange created(NodeKind kind, std::string account, std::string item, std::string name,
                     std::optional<std::string> parent) {
  return change(ServerOp::created, kind, std::move(account), std::move(item),
                snapshot(std::move(name), std::move(parent)));
}

StoreFile::StoreFile() {
  auto opened = open_store(db());
  // A constructor can't use ASSERT, so a failed open throws; SetUp below asserts instead, which
  // keeps the test body from running.
  if (!opened) throw std::runtime_error("cannot open " + db().string() + ": " + opened.error().to_string());
  store_.emplace(std::move(*opened));
}

void StoreTest::SetUp() {
  auto opened = open_store(db_path());
  ASSERT_TRUE(opened) << opened.error().to_string();
  store_.emplace(std::move(*opened));
}

std::vector<std::string> every_row(const std::filesystem::path& path) {
  auto db = raw_connection(path);
  return texts_of(db, "SELECT quote(node_id) || quote(remote_id) || quote(account_id) || "
                      "quote(parent_node) || quote(kind) || quote(name) || quote(etag) || "
                      "quote(updated_at) || quote(modified_at) || quote(name_key) "
                      "FROM nodes ORDER BY node_id");
}

// The member hides the free function of the same name, so the call has to be qualified.
std::vector<std::string> StoreTest::every_row() { return testing::every_row(db_path()); }

ChangeEffect StoreTest::apply(const ServerChange& change) {
  auto effect = store().apply_change_atomic(change);
  EXPECT_TRUE(effect) << effect.error().to_string();
  return effect ? *effect : ChangeEffect{};
}

}  // namespace tq::syncstate::testing

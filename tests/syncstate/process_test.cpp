// Real files shared with real child processes: a second writer, a process killed mid-batch,
// and the damaged files a killed process leaves behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <fstream>

#include "child_process.hpp"
#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

namespace fs = std::filesystem;

// SetUp creates the schema and closes its store before a test forks, so the children open a
// finished file instead of competing to create it.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each process opens its own connection; none is inherited across fork.
    auto store = open_store(db_path());
    ASSERT_TRUE(store) << store.error().to_string();
  }
  fs::path db_path() const { return dir_.file("state.sqlite3"); }
  // SQLite appends its suffixes to the whole file name, as in state.sqlite3-wal, so the extension
  // must stay.
  fs::path companion(const char* suffix) const { return db_path().string() + suffix; }

  TempDir dir_;
};

// Ids count from 0 and sequence numbers from 1: prefix "a-" starts with id "a-0" at seq 1. Writers
// sharing a file need different prefixes to keep their ids apart.
std::vector<ServerChange> documents(const std::string& prefix, int count) {
  std::vector<ServerChange> changes;
  for (int i = 0; i < count; ++i) {
    changes.push_back(created(NodeKind::document, "acc", prefix + std::to_string(i),
                              prefix + "file " + std::to_string(i) + ".pdf"));
    changes.back().seq = i + 1;
  }
  return changes;
}

// Writes `count` documents, one page transaction each, as the sync engine does.
int write_pages(const fs::path& path, const std::string& prefix, int count, int start_signal) {
  // Blocks until the parent writes. Each child takes one byte, which is why the parent sends two.
  // The return codes 2, 3 and 4 tell the parent which step failed.
  char go = 0;
  if (read(start_signal, &go, 1) != 1) return 2;
  auto store = open_store(path);
  if (!store) return 3;
  for (const auto& change : documents(prefix, count)) {
    // The node and its delta commit together, and a returned error undoes both, so the two counts
    // checked at the end must agree.
    auto written = store->transaction([&](Store& s) -> StateResult<void> {
      auto effect = s.apply_change_atomic(change);
      if (!effect) return std::unexpected(effect.error());
      return s.record_deltas(change.seq, *effect);
    });
    if (!written) return 4;
  }
  return 0;
}

TEST_F(ProcessTest, TwoProcessesWriteOneFileThroughTheBusyTimeoutWithoutLoss) {
  constexpr int kPerProcess = 50;
  std::array<int, 2> start{};
  ASSERT_EQ(pipe(start.data()), 0);
  pid_t first = start_child([&] { return write_pages(db_path(), "a-", kPerProcess, start[0]); });
  pid_t second = start_child([&] { return write_pages(db_path(), "b-", kPerProcess, start[0]); });
  ASSERT_EQ(write(start[1], "gg", 2), 2);  // both start at once
  EXPECT_EQ(wait_child(first), 0);
  EXPECT_EQ(wait_child(second), 0);
  close(start[0]);
  close(start[1]);

  auto db = raw_connection(db_path());
  // Both children use seq 1 to 50, which is allowed because `seq` is not unique; only the prefixes
  // separate their documents.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE kind = 'document'"), 2 * kPerProcess);
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM sync_deltas"), 2 * kPerProcess);
  // Both children write under "acc", so whichever comes second must find the existing root instead
  // of adding another.
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE kind = 'account_root'"), 1);
}

TEST_F(ProcessTest, ProcessKilledMidBatchLeavesAllOrNoneOfIt) {
  constexpr int kBatch = 5000;
  {
    auto store = open_store(db_path());
    ASSERT_TRUE(store);
    // Committed before the batch starts, so this folder must survive whatever happens to the
    // batch.
    ASSERT_TRUE(store->apply_change_atomic(created(NodeKind::folder, "acc", "kept", "Kept")));
  }
  std::array<int, 2> progress{};
  ASSERT_EQ(pipe(progress.data()), 0);
  pid_t child = start_child([&] {
    auto store = open_store(db_path());
    if (!store) return 3;
    auto batch = documents("batch-", kBatch);
    // The first 500 changes are applied before the signal and the other 4500 after it, which
    // leaves a long stretch of open transaction for the kill to hit.
    const std::vector<ServerChange> head(batch.begin(), batch.begin() + 500);
    const std::vector<ServerChange> rest(batch.begin() + 500, batch.end());
    auto applied = store->transaction([&](Store& s) -> StateResult<void> {
      if (auto done = s.apply_batch(head); !done) return std::unexpected(done.error());
      if (write(progress[1], "h", 1) != 1) return std::unexpected(StateError::Corrupt{});
      if (auto done = s.apply_batch(rest); !done) return std::unexpected(done.error());
      return {};
    });
    if (!applied) return 4;
    // If the batch commits before the signal arrives, the child waits here, so its exit status is
    // the same in both cases.
    pause();  // only SIGKILL ends this child
    return 0;
  });
  char halfway = 0;
  ASSERT_EQ(read(progress[0], &halfway, 1), 1);
  kill(child, SIGKILL);
  // A death by signal is reported as 128 plus the signal number, 137 for SIGKILL.
  EXPECT_EQ(wait_child(child), 128 + SIGKILL);
  close(progress[0]);
  close(progress[1]);

  auto store = open_store(db_path());
  ASSERT_TRUE(store) << store.error().to_string();
  auto db = raw_connection(db_path());
  EXPECT_EQ(text_of(db, "PRAGMA integrity_check"), "ok");
  // The kill races with the commit, so 0 and 5000 are both right; a count between them would mean
  // a torn batch.
  auto applied = int_of(db, "SELECT count(*) FROM nodes WHERE remote_id LIKE 'batch-%'");
  EXPECT_TRUE(applied == 0 || applied == kBatch) << applied << " of " << kBatch;
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes WHERE remote_id = 'kept'"), 1);
}

TEST_F(ProcessTest, CorruptFileIsReplacedTogetherWithItsWalAndShm) {
  // A process that dies with unwritten-back changes leaves a WAL and shared-memory file.
  pid_t child = start_child([&] {
    auto store = open_store(db_path());
    if (!store) return 3;
    for (const auto& change : documents("old-", 50)) {
      if (!store->apply_change_atomic(change)) return 4;
    }
    // Dying here skips the store's destructor. A normal close of the last connection would fold
    // the WAL back in and delete it.
    kill(getpid(), SIGKILL);
    return 0;
  });
  ASSERT_EQ(wait_child(child), 128 + SIGKILL);
  ASSERT_GT(fs::file_size(companion("-wal")), 0u);
  ASSERT_TRUE(fs::exists(companion("-shm")));
  // Only the main file is overwritten; the old WAL and shared-memory files stay beside it.
  std::ofstream(db_path(), std::ios::trunc) << "overwritten by something else entirely\n";

  auto damaged = open_store(db_path());
  ASSERT_FALSE(damaged);
  ASSERT_TRUE(damaged.error().is_corrupt()) << damaged.error().debug_string();

  // The companions must go too, since SQLite could replay a leftover WAL into the new file.
  remove_database_files(db_path());
  EXPECT_FALSE(fs::exists(companion("-wal")));
  EXPECT_FALSE(fs::exists(companion("-shm")));
  auto fresh = open_store(db_path());
  ASSERT_TRUE(fresh) << fresh.error().to_string();
  EXPECT_TRUE(ok(fresh->needs_populate()));
  auto db = raw_connection(db_path());
  EXPECT_EQ(int_of(db, "SELECT count(*) FROM nodes"), 0);
  EXPECT_EQ(int_of(db, "PRAGMA user_version"), 6);
}

TEST_F(ProcessTest, DamagedPageFailsTheQuickCheckAsCorrupt) {
  {
    auto db = raw_connection(db_path());
    // The 3000 rows make the file large enough for its middle page to lie well away from the
    // header.
    exec(db,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
         "INSERT INTO nodes(remote_id, account_id, kind, name, updated_at) "
         "SELECT 'r' || i, 'acc', 'folder', printf('folder number %08d', i), 'x' FROM n;");
  }
  ASSERT_FALSE(fs::exists(companion("-wal")));  // the last connection folded it back in
  const auto size = fs::file_size(db_path());
  ASSERT_GT(size, 16u * 4096u);
  {
    std::fstream file(db_path(), std::ios::in | std::ios::out | std::ios::binary);
    // Rounds down to the start of the middle page: a file of 40 pages gives offset 20 * 4096 =
    // 81920. Page 1 with the file header stays intact, so SQLite still recognises the file as a
    // database.
    file.seekp(static_cast<std::streamoff>((size / 4096 / 2) * 4096));
    const std::string garbage(4096, '\xff');
    file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  }
  auto store = open_store(db_path());
  ASSERT_FALSE(store);
  EXPECT_TRUE(store.error().is_corrupt()) << store.error().debug_string();
}

}  // namespace
}  // namespace tq::syncstate::testing

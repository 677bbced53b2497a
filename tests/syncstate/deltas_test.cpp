/*
 * Checks the ring of recorded changes that lets a reader catch up from an anchor, the last seq it
 * has seen. Recording adds a row per item id, reading gives the latest operation for each id after
 * the anchor, and trimming drops old rows and raises a floor. An anchor below the floor can't be
 * answered, since rows it needs may be gone. Some tests write the table directly to reach the size
 * limit quickly.
 */
#include <gtest/gtest.h>

#include "store_testing.hpp"

namespace tq::syncstate::testing {
namespace {

using Ids = std::vector<std::string>;

class DeltasTest : public StoreTest {
 protected:
  void record(std::int64_t seq, Ids changed, Ids deleted = {}) {
    ok(store().record_deltas(seq, ChangeEffect{std::move(changed), std::move(deleted)}));
  }
  // Rows with ids 1..count whose seq equals their id, in one statement.
  void fill_ring(int count) {
    auto db = raw();
    exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                 std::to_string(count) +
                 ") INSERT INTO sync_deltas(seq, item_id, op) SELECT i, 'item' || i, 'upsert' FROM n");
  }
  std::int64_t ring_rows() {
    auto db = raw();
    return int_of(db, "SELECT count(*) FROM sync_deltas");
  }
};

// Anchors are exclusive. From 4, A ends deleted (seq 7) and B ends upserted (seq 9). From 7, A's
// delete is no longer included.
TEST_F(DeltasTest, EachIdIsAnsweredOnceByItsLatestOperation) {
  record(5, {"A"});
  record(6, {"B"});
  record(7, {}, {"A"});
  record(8, {}, {"B"});
  record(9, {"B"});
  EXPECT_EQ(ok(store().deltas_since(4)), (ChangeEffect{{"B"}, {"A"}}));
  EXPECT_EQ(ok(store().deltas_since(7)), (ChangeEffect{{"B"}, {}}));
  EXPECT_EQ(ok(store().deltas_since(9)), ChangeEffect{});
}

TEST_F(DeltasTest, RecordingFilesUpsertsBeforeDeletesUnderOneSeq) {
  record(3, {"x", "y"}, {"z"});
  // An effect with nothing in it writes no row.
  record(4, {}, {});
  auto db = raw();
  EXPECT_EQ(texts_of(db, "SELECT seq || ':' || item_id || ':' || op FROM sync_deltas ORDER BY id"),
            (Ids{"3:x:upsert", "3:y:upsert", "3:z:delete"}));
}

TEST_F(DeltasTest, TrimKeepsTheNewestTwentyThousandRows) {
  // Exactly at the limit nothing is cut and no floor is set.
  fill_ring(20000);
  ok(store().trim_deltas());
  EXPECT_EQ(ring_rows(), 20000);
  EXPECT_EQ(ok(store().anchor_floor()), std::nullopt);

  record(20001, {"newest"});
  ok(store().trim_deltas());
  EXPECT_EQ(ring_rows(), 20000);
  EXPECT_EQ(ok(store().anchor_floor()), 1);
  // Only seq 1 was cut. Anchor 1 needs the rows from 2 on, which remain; anchor 0 would need the
  // lost one.
  EXPECT_TRUE(ok(store().anchor_is_answerable(1)));
  EXPECT_FALSE(ok(store().anchor_is_answerable(0)));
}

TEST_F(DeltasTest, TrimTakesEveryRowOfTheCutsSeqAndNeverLowersTheFloor) {
  fill_ring(20000);
  record(20000, {"same-seq-as-the-cut"});
  record(20000, {"also"});
  {
    auto db = raw();
    // The row 20 000 ids behind the newest is id 2; give it the seq of the newest rows.
    exec(db, "UPDATE sync_deltas SET seq = 20000 WHERE id = 2");
  }
  // The cut is by seq, not by id: row 2 now carries 20000, so every row up to that seq goes, which
  // is all of them.
  ok(store().trim_deltas());
  EXPECT_EQ(ok(store().anchor_floor()), 20000);
  EXPECT_EQ(ring_rows(), 0);

  // The seqs start again from 1, so this trim cuts at a far lower seq than the floor already set.
  fill_ring(20001);
  ok(store().trim_deltas());
  EXPECT_EQ(ok(store().anchor_floor()), 20000);
}

TEST_F(DeltasTest, WithoutAFloorTheLowestSeqDecides) {
  EXPECT_TRUE(ok(store().anchor_is_answerable(-5)));  // empty ring
  record(50, {"a"});
  record(60, {"b"});
  // The lowest seq held is 50, so 49 misses nothing, while after 48 a change with seq 49 could be
  // absent.
  EXPECT_TRUE(ok(store().anchor_is_answerable(49)));
  EXPECT_FALSE(ok(store().anchor_is_answerable(48)));
}

TEST_F(DeltasTest, MaximumFloorAnswersNoAnchor) {
  record(1, {"a"});
  // Starting a populate puts the floor at its maximum, so even the anchor just below it is
  // refused.
  ok(store().begin_populate({}));
  EXPECT_EQ(ok(store().anchor_floor()), Store::kNoAnchorAnswerable);
  EXPECT_FALSE(ok(store().anchor_is_answerable(Store::kNoAnchorAnswerable - 1)));
  EXPECT_FALSE(ok(store().anchor_is_answerable(1)));
}

}  // namespace
}  // namespace tq::syncstate::testing

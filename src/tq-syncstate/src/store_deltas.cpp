/*
 * Keeps a log of item changes in sync_deltas, so that a reader holding an older seq, its anchor,
 * can learn what changed since. record_deltas appends rows, deltas_since folds the rows after an
 * anchor into one effect, and trim_deltas drops the oldest and raises the stored floor.
 * anchor_is_answerable belongs before deltas_since, which does not itself notice trimmed rows.
 */
#include <algorithm>
#include <unordered_map>
#include <utility>

#include "store_queries.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

namespace {
constexpr std::string_view kDeltaFloor = "delta_floor";
}

// Opens no transaction of its own: an error stops the loop, and rows already inserted stay unless
// the caller rolls back.
StateResult<void> Store::record_deltas(std::int64_t seq, const ChangeEffect& effect) {
  auto record = [&](const std::string& item_id, std::string_view op) {
    return queries::run(bound(
        db_.prepare_cached("INSERT INTO sync_deltas(seq, item_id, op) VALUES (?1, ?2, ?3)"), seq,
        item_id, op));
  };
  for (const auto& id : effect.changed) {
    if (auto done = record(id, "upsert"); !done) return done;
  }
  for (const auto& id : effect.deleted) {
    if (auto done = record(id, "delete"); !done) return done;
  }
  return {};
}

StateResult<ChangeEffect> Store::deltas_since(std::int64_t anchor) {
  auto statement = bound(
      db_.prepare_cached("SELECT item_id, op FROM sync_deltas WHERE seq > ?1 ORDER BY id ASC"),
      anchor);
  if (!statement) return std::unexpected(std::move(statement.error()));
  // Each id once, in order of first appearance, with the operation of its latest row.
  std::vector<std::pair<std::string, bool>> latest;  // id, deleted
  std::unordered_map<std::string, std::size_t> position;
  auto rows = sql::collect_rows(*statement, [](sql::RowReader& read) {
    auto id = read.text(0);
    return std::pair{std::move(id), read.text(1) == "delete"};
  });
  if (!rows) return std::unexpected(std::move(rows.error()));
  for (auto& [id, deleted] : *rows) {
    // The map copies id, so it can still be moved below. Rows a upsert, b delete, a delete put a
    // at 0 and b at 1; the third row only flips a to deleted.
    auto [slot, fresh] = position.try_emplace(id, latest.size());
    if (fresh) {
      latest.emplace_back(std::move(id), deleted);
    } else {
      latest[slot->second].second = deleted;
    }
  }
  ChangeEffect effect;
  for (auto& [id, deleted] : latest) (deleted ? effect.deleted : effect.changed).push_back(std::move(id));
  return effect;
}

// With a limit of 100 and a largest id of 1200, the cut is the seq of the newest row with id 1100
// or less. A shorter log yields no cut and is left alone.
StateResult<void> Store::trim_deltas() {
  auto cut = queries::optional_int(bound(
      db_.prepare_cached(
          "SELECT seq FROM sync_deltas WHERE id <= (SELECT MAX(id) - ?1 FROM sync_deltas) "
          "ORDER BY id DESC LIMIT 1"),
      kDeltaRingMax));
  if (!cut) return std::unexpected(std::move(cut.error()));
  if (!*cut) return {};
  // Rows sharing the cut's seq go with it, so one change is never half kept.
  auto trimmed =
      queries::run(bound(db_.prepare_cached("DELETE FROM sync_deltas WHERE seq <= ?1"), **cut));
  if (!trimmed) return trimmed;
  auto floor = meta(kDeltaFloor);
  if (!floor) return std::unexpected(std::move(floor.error()));
  // The floor never moves back here: a higher one already stored wins over the cut.
  return set_meta(kDeltaFloor, std::max(floor->value_or(**cut), **cut));
}

StateResult<std::optional<std::int64_t>> Store::anchor_floor() { return meta(kDeltaFloor); }

StateResult<bool> Store::anchor_is_answerable(std::int64_t anchor) {
  auto floor = anchor_floor();
  if (!floor) return std::unexpected(std::move(floor.error()));
  // An anchor equal to the floor passes, because deltas_since reads only rows with a greater seq.
  if (*floor) return anchor >= **floor;
  auto lowest = queries::optional_int(db_.prepare("SELECT MIN(seq) FROM sync_deltas"));
  if (!lowest) return std::unexpected(std::move(lowest.error()));
  // Never trimmed: the ring holds every change after the anchor just below its lowest seq.
  return !*lowest || anchor >= **lowest - 1;
}

}  // namespace tq::syncstate

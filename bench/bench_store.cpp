// The state store against bare SQLite on the same machine, side by side in every iteration
// (the counter x_bare is the ratio store/bare of wall time, x_bare_cpu of thread CPU time):
//   ApplyPages/ring:<0|1>: 100 000 server changes in pages of 500, alone (ring:0) and with the
//   delta ring rows, the anchor and the trim of a sync pass's page (ring:1);
//   Enumerate/finder_names:<0|1>: the children of a folder of 10 000 items, as the store lists
//   them (0) and named as Finder shows them (1);
//   Namesakes: a folder of 16 000 documents of one name enumerated and named as Finder shows
//   them, against a folder of 16 000 distinct names (x_bare: same-named over distinct);
//   NamesakeCasings: the same with each of the 16 000 in a letter case of its own, against the
//   16 000 of one spelling (x_bare: many spellings over one; the limit is 2);
//   Resolve/<siblings>/<changed>: one item at a time under its Finder name, which must cost the
//   same per item whatever the size of its folder.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "tq/reconcile/file_item.hpp"
#include "tq/reconcile/finder_lookup.hpp"
#include "tq/reconcile/name.hpp"
#include "tq/syncstate/store.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tq;
using syncstate::NodeKind;
using syncstate::ServerChange;
using syncstate::ServerOp;
using syncstate::Store;
using bench::PassTime;
using bench::require;
using bench::side_by_side;
using bench::Stopwatch;
using bench::TempDir;

Store open_store(const fs::path& path) {
  auto store = Store::open(path, &reconcile::finder_key);
  require(store.has_value(), "open");
  return std::move(*store);
}

std::string padded(int value) {
  char text[16];
  std::snprintf(text, sizeof text, "%06d", value);
  return text;
}

// --- Applying the change feed ---

constexpr int kChanges = 100000;
constexpr int kPage = 500;
constexpr int kClients = 20;

// A feed of new folders and documents spread over twenty clients, every 50th change a folder
// whose documents follow it.
std::vector<ServerChange> feed() {
  std::vector<ServerChange> changes;
  changes.reserve(kChanges);
  std::vector<std::string> last_folder(kClients);
  for (int i = 0; i < kChanges; ++i) {
    ServerChange change;
    change.seq = i + 1;
    int client = i % kClients;
    change.account_id = "client-" + std::to_string(client);
    change.item_id = "item-" + padded(i);
    change.op = ServerOp::created;
    bool folder = (i / kClients) % 50 == 0;
    change.kind = folder ? NodeKind::folder : NodeKind::document;
    change.snapshot.name = (folder ? "Folder " : "Document ") + padded(i) + (folder ? "" : ".pdf");
    if (!folder) {
      change.snapshot.parent_id = last_folder[client];
      change.snapshot.size = 1000 + i;
      change.snapshot.sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
    } else {
      last_folder[client] = change.item_id;
    }
    change.snapshot.content_rev = 1;
    change.snapshot.modified_at = "2024-05-01T09:30:00.000Z";
    changes.push_back(std::move(change));
  }
  return changes;
}

// The same rows, precomputed, as bare SQLite writes them.
struct BareRow {
  std::int64_t node_id;
  std::int64_t parent_node;
  std::string account_id, name, remote_id, etag, kind, modified_at, name_key;
  std::optional<std::int64_t> size;
  std::vector<unsigned char> sha256;
  std::int64_t seq;
  std::vector<std::string> delta_ids;  // the ids the store files in the ring for this change
};

std::vector<BareRow> bare_rows(const std::vector<ServerChange>& changes) {
  std::vector<BareRow> rows;
  std::map<std::string, std::int64_t> node_of;
  std::int64_t next = kClients + 1;
  for (int c = 0; c < kClients; ++c) node_of["client-" + std::to_string(c)] = c + 1;
  for (const auto& change : changes) {
    BareRow row;
    row.node_id = next++;
    const auto& parent = change.snapshot.parent_id;
    row.parent_node = node_of[parent ? *parent : change.account_id];
    row.account_id = change.account_id;
    row.name = change.snapshot.name;
    row.remote_id = change.item_id;
    row.etag = syncstate::etag_for(change.snapshot);
    row.kind = change.kind == NodeKind::document ? "document" : "folder";
    row.modified_at = *change.snapshot.modified_at;
    row.name_key = reconcile::finder_key(change.snapshot.name);
    row.size = change.snapshot.size;
    if (change.snapshot.sha256) row.sha256.assign(32, 0xab);
    row.seq = change.seq;
    row.delta_ids.push_back(change.item_id);
    // A client's first change dates its root, which the ring files too.
    if (rows.size() < kClients) row.delta_ids.push_back(change.account_id);
    node_of[change.item_id] = row.node_id;
    rows.push_back(std::move(row));
  }
  return rows;
}

sqlite3* open_bare(const fs::path& path) {
  sqlite3* db = nullptr;
  require(sqlite3_open(path.c_str(), &db) == SQLITE_OK, "bare open");
  require(sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; "
                           "PRAGMA synchronous = NORMAL; PRAGMA busy_timeout = 5000;",
                       nullptr, nullptr, nullptr) == SQLITE_OK,
          "bare pragmas");
  return db;
}

sqlite3_stmt* prepare_bare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  require(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, sql);
  return statement;
}

void step_done(sqlite3_stmt* statement, const char* what) {
  require(sqlite3_step(statement) == SQLITE_DONE, what);
  sqlite3_reset(statement);
}

// With `with_ring`, each page also files its effects in the delta ring, moves the anchor and
// trims the ring, as the sync engine's page transaction does; without, it applies the changes
// alone.
PassTime apply_pages_store(const std::vector<ServerChange>& changes, bool with_ring) {
  TempDir dir;
  auto store = open_store(dir.db());
  Stopwatch watch;
  for (std::size_t first = 0; first < changes.size(); first += kPage) {
    auto page = store.transaction([&](Store& s) -> syncstate::StateResult<void> {
      for (std::size_t i = first; i < first + kPage; ++i) {
        auto effect = s.apply_change_atomic(changes[i]);
        if (!effect) return std::unexpected(effect.error());
        if (!with_ring) continue;
        if (auto recorded = s.record_deltas(changes[i].seq, *effect); !recorded) return recorded;
      }
      if (!with_ring) return {};
      if (auto set = s.set_anchor(changes[first + kPage - 1].seq); !set) return set;
      return s.trim_deltas();
    });
    require(page.has_value(), "page");
  }
  return watch.elapsed();
}

// The same pages with one prepared statement per table: the rows, and with `with_ring` the ring
// rows, the anchor and the same trim.
PassTime apply_pages_bare(const std::vector<BareRow>& rows, bool with_ring) {
  TempDir dir;
  {
    auto store = open_store(dir.db());  // the same schema
    for (int c = 0; c < kClients; ++c) {
      require(store.ensure_account_root("client-" + std::to_string(c)).has_value(), "root");
    }
  }
  sqlite3* db = open_bare(dir.db());
  Stopwatch watch;
  sqlite3_stmt* insert = prepare_bare(
      db,
      "INSERT INTO nodes(node_id, parent_node, account_id, name, remote_id, etag, "
      "size, sha256, read_only, local_dirty, pin_state, hydration, kind, "
      "updated_at, modified_at, name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
      "0, 0, 'unpinned', 'dataless', ?9, datetime('now'), ?10, ?11)");
  sqlite3_stmt* delta =
      prepare_bare(db, "INSERT INTO sync_deltas(seq, item_id, op) VALUES (?1, ?2, 'upsert')");
  sqlite3_stmt* anchor = prepare_bare(db,
                                      "INSERT INTO sync_cursor(id, anchor) VALUES (1, ?1) "
                                      "ON CONFLICT(id) DO UPDATE SET anchor = excluded.anchor");
  sqlite3_stmt* cut = prepare_bare(
      db, "SELECT seq FROM sync_deltas WHERE id <= (SELECT MAX(id) - 20000 FROM sync_deltas) "
          "ORDER BY id DESC LIMIT 1");
  sqlite3_stmt* trim = prepare_bare(db, "DELETE FROM sync_deltas WHERE seq <= ?1");
  sqlite3_stmt* floor = prepare_bare(
      db, "INSERT INTO sync_meta(key, value) VALUES ('delta_floor', ?1) "
          "ON CONFLICT(key) DO UPDATE SET value = max(value, excluded.value)");
  for (std::size_t first = 0; first < rows.size(); first += kPage) {
    require(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
    for (std::size_t i = first; i < first + kPage; ++i) {
      const auto& row = rows[i];
      sqlite3_bind_int64(insert, 1, row.node_id);
      sqlite3_bind_int64(insert, 2, row.parent_node);
      sqlite3_bind_text(insert, 3, row.account_id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 4, row.name.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 5, row.remote_id.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 6, row.etag.c_str(), -1, SQLITE_STATIC);
      if (row.size) sqlite3_bind_int64(insert, 7, *row.size); else sqlite3_bind_null(insert, 7);
      if (!row.sha256.empty()) sqlite3_bind_blob(insert, 8, row.sha256.data(), 32, SQLITE_STATIC);
      else sqlite3_bind_null(insert, 8);
      sqlite3_bind_text(insert, 9, row.kind.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 10, row.modified_at.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 11, row.name_key.c_str(), -1, SQLITE_STATIC);
      step_done(insert, "insert");
      if (!with_ring) continue;
      for (const auto& id : row.delta_ids) {
        sqlite3_bind_int64(delta, 1, row.seq);
        sqlite3_bind_text(delta, 2, id.c_str(), -1, SQLITE_STATIC);
        step_done(delta, "delta");
      }
    }
    if (with_ring) {
      sqlite3_bind_int64(anchor, 1, rows[first + kPage - 1].seq);
      step_done(anchor, "anchor");
      if (sqlite3_step(cut) == SQLITE_ROW) {
        const std::int64_t seq = sqlite3_column_int64(cut, 0);
        sqlite3_bind_int64(trim, 1, seq);
        step_done(trim, "trim");
        sqlite3_bind_int64(floor, 1, seq);
        step_done(floor, "floor");
      }
      sqlite3_reset(cut);
    }
    require(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
  }
  for (auto* statement : {insert, delta, anchor, cut, trim, floor}) sqlite3_finalize(statement);
  PassTime time = watch.elapsed();
  sqlite3_close(db);
  return time;
}

void ApplyPages(benchmark::State& state) {
  const bool with_ring = state.range(0) != 0;
  const auto changes = feed();
  const auto rows = bare_rows(changes);
  side_by_side(
      state, [&] { return apply_pages_store(changes, with_ring); },
      [&] { return apply_pages_bare(rows, with_ring); });
  state.SetItemsProcessed(state.iterations() * kChanges);
}

// --- Finder reads of one large folder ---

// A client whose folder "big" holds `siblings` items (one in twenty a sub-folder, one in ten
// named with accents), and, when `twins` is set, one in a hundred with a case twin.
void fill_folder(Store& store, int siblings, bool twins) {
  std::vector<ServerChange> changes;
  auto add = [&](std::string id, NodeKind kind, std::string name, std::optional<std::string> parent) {
    ServerChange change;
    change.account_id = "client";
    change.item_id = std::move(id);
    change.kind = kind;
    change.op = ServerOp::created;
    change.snapshot.name = std::move(name);
    change.snapshot.parent_id = std::move(parent);
    change.snapshot.modified_at = "2024-05-01T09:30:00.000Z";
    changes.push_back(std::move(change));
  };
  add("big", NodeKind::folder, "Big", std::nullopt);
  for (int i = 0; i < siblings; ++i) {
    bool folder = i % 20 == 0;
    std::string stem = i % 10 == 1 ? "R\u00e9sum\u00e9 " : "Report ";
    // The twin of child i - 1, whose name has accents: "Résumé ..." in capitals.
    std::string name = twins && i % 100 == 2 ? "R\u00c9SUM\u00c9 " + padded(i - 1) : stem + padded(i);
    add("child-" + padded(i), folder ? NodeKind::folder : NodeKind::document,
        folder ? name : name + ".pdf", "big");
  }
  require(store.transaction([&](Store& s) { return s.apply_batch(changes); }).has_value(), "fill");
}

constexpr int kFolderSize = 10000;

// The children of a folder of 10 000 items: with `finder_names` also named as Finder shows them,
// as the enumeration of the Drive does; without, the store's listing alone. The bare side
// steps the same SELECT with one prepared statement and touches every column.
void Enumerate(benchmark::State& state) {
  const bool finder_names = state.range(0) != 0;
  TempDir dir;
  auto store = open_store(dir.db());
  fill_folder(store, kFolderSize, true);
  sqlite3* db = open_bare(dir.db());
  sqlite3_stmt* select = prepare_bare(
      db,
      "SELECT c.remote_id, p.remote_id, c.account_id, c.kind, c.name, c.size, c.etag, "
      "c.read_only, c.updated_at, c.modified_at, c.node_id FROM nodes p JOIN nodes c "
      "ON c.parent_node = p.node_id WHERE p.remote_id = ?1 AND c.remote_id IS NOT NULL "
      "ORDER BY c.kind = 'document', c.name, c.node_id");
  auto store_pass = [&] {
    Stopwatch watch;
    auto rows = store.children("big");
    require(rows.has_value() && rows->size() == kFolderSize, "children");
    if (finder_names) {
      auto items = reconcile::finder_items(*rows);
      benchmark::DoNotOptimize(items.data());
    }
    return watch.elapsed();
  };
  auto bare_pass = [&] {
    Stopwatch watch;
    sqlite3_bind_text(select, 1, "big", -1, SQLITE_STATIC);
    std::size_t bytes = 0;
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) {
      for (int column = 0; column < 11; ++column) bytes += sqlite3_column_bytes(select, column);
      ++rows;
    }
    sqlite3_reset(select);
    require(rows == kFolderSize, "bare rows");
    benchmark::DoNotOptimize(bytes);
    return watch.elapsed();
  };
  side_by_side(state, store_pass, bare_pass);
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kFolderSize);
}

// --- Finder names of a folder of one name many times over ---

constexpr int kNamesake = 16000;

// A folder `folder` of the client holding `count` documents named by `name_of`.
void fill_documents(Store& store, const std::string& folder, int count, std::string (*name_of)(int)) {
  std::vector<ServerChange> changes(static_cast<std::size_t>(count) + 1);
  for (int i = 0; i <= count; ++i) {
    auto& change = changes[static_cast<std::size_t>(i)];
    change.account_id = "client";
    change.op = ServerOp::created;
    change.snapshot.modified_at = "2024-05-01T09:30:00.000Z";
    change.item_id = i == 0 ? folder : folder + "-" + padded(i);
    change.kind = i == 0 ? NodeKind::folder : NodeKind::document;
    change.snapshot.name = i == 0 ? folder : name_of(i);
    if (i > 0) change.snapshot.parent_id = folder;
  }
  require(store.transaction([&](Store& s) { return s.apply_batch(changes); }).has_value(), "fill");
}

// The folder named as Finder shows it, as the Drive enumerates it.
PassTime enumerated(Store& store, const char* folder) {
  Stopwatch watch;
  auto rows = store.children(folder);
  require(rows.has_value() && rows->size() == kNamesake, "children");
  auto items = reconcile::finder_items(*rows);
  benchmark::DoNotOptimize(items.data());
  PassTime time = watch.elapsed();
  require(items.back().name != items.front().name, "numbered");
  return time;
}

// A scanner's 16 000 "Scan.pdf" (Finder shows Scan.pdf, Scan (2).pdf, ... Scan (16000).pdf)
// enumerated as the Drive does, against a folder of as many distinct names: the numbering must
// cost little more than the names themselves.
void Namesakes(benchmark::State& state) {
  TempDir dir;
  auto store = open_store(dir.db());
  fill_documents(store, "scans", kNamesake, [](int) { return std::string("Scan.pdf"); });
  fill_documents(store, "distinct", kNamesake, [](int i) { return "Scan " + padded(i) + ".pdf"; });
  side_by_side(state, [&] { return enumerated(store, "scans"); }, [&] { return enumerated(store, "distinct"); });
  state.SetItemsProcessed(state.iterations() * kNamesake);
}

// The `i`th spelling of "scanned page.pdf": each of its fourteen letters in capitals when its
// bit of `i` is set, so 16 000 of them are 16 000 spellings of one name.
std::string spelling(int i) {
  std::string name = "scanned page.pdf";
  int bit = 0;
  for (char& c : name) {
    if (c >= 'a' && c <= 'z' && ((i >> bit++) & 1)) c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// 16 000 namesakes that differ in letter case, against 16 000 of one spelling: numbering one
// spelling must not start again from 2 where another left off.
void NamesakeCasings(benchmark::State& state) {
  TempDir dir;
  auto store = open_store(dir.db());
  fill_documents(store, "casings", kNamesake, spelling);
  fill_documents(store, "one-spelling", kNamesake, [](int) { return std::string("Scanned page.pdf"); });
  side_by_side(state, [&] { return enumerated(store, "casings"); }, [&] { return enumerated(store, "one-spelling"); });
  state.SetItemsProcessed(state.iterations() * kNamesake);
}

// Resolves `changed` items of a folder of `siblings` one by one; items/s must not fall as the
// folder grows.
void Resolve(benchmark::State& state) {
  const int siblings = static_cast<int>(state.range(0));
  const int changed = static_cast<int>(state.range(1));
  const bool twins = state.range(2) != 0;
  TempDir dir;
  auto store = open_store(dir.db());
  fill_folder(store, siblings, twins);
  std::vector<std::string> ids;
  for (int i = 0; i < changed; ++i) ids.push_back("child-" + padded(i * (siblings / changed)));
  reconcile::FinderNameMemo memo;
  for (auto _ : state) {
    for (const auto& id : ids) {
      auto lookup = reconcile::lookup_for_finder(store, id, memo);
      require(lookup.has_value(), "lookup");
      auto item = reconcile::name_for_finder(std::move(*lookup), id, memo);
      require(item.has_value(), "resolve");
      benchmark::DoNotOptimize(item->name.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * changed);
}

}  // namespace

BENCHMARK(ApplyPages)->ArgName("ring")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Enumerate)->ArgName("finder_names")->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Namesakes)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(NamesakeCasings)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Resolve)
    ->ArgNames({"siblings", "changed", "twins"})
    ->Args({1000, 500, 0})
    ->Args({10000, 500, 0})
    ->Args({10000, 5000, 0})
    ->Args({10000, 5000, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

// The state store against bare SQLite on the same machine and in the same run:
//   ApplyPages/Store vs ApplyPages/BareInsert: 100 000 server changes in pages of 500, alone
//   (ring:0) and with the delta ring a page also writes (ring:1);
//   Enumerate/Finder vs Enumerate/BareSelect: the children of a folder of 10 000 items;
//   Resolve/<siblings>/<changed>: one item at a time under its Finder name, which must cost the
//   same per item whatever the size of its folder.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tq-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempDir() { fs::remove_all(path_); }
  fs::path db() const { return path_ / "state.sqlite3"; }

 private:
  fs::path path_;
};

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark setup failed: %s\n", what);
    std::abort();
  }
}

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

// With `with_ring`, each page also files its effects in the delta ring and trims it, as the
// sync engine's page transaction does; without, it applies the changes alone.
void ApplyPagesStore(benchmark::State& state) {
  const bool with_ring = state.range(0) != 0;
  const auto changes = feed();
  for (auto _ : state) {
    TempDir dir;
    auto store = open_store(dir.db());
    auto start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < changes.size(); first += kPage) {
      auto page = store.transaction([&](Store& s) -> syncstate::StateResult<void> {
        for (std::size_t i = first; i < first + kPage; ++i) {
          auto effect = s.apply_change_atomic(changes[i]);
          if (!effect) return std::unexpected(effect.error());
          if (!with_ring) continue;
          if (auto recorded = s.record_deltas(changes[i].seq, *effect); !recorded) return recorded;
        }
        return with_ring ? s.trim_deltas() : syncstate::StateResult<void>();
      });
      require(page.has_value(), "page");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations() * kChanges);
}

// The same rows, precomputed, inserted with one prepared statement per page transaction.
struct BareRow {
  std::int64_t node_id;
  std::int64_t parent_node;
  std::string account_id, name, remote_id, etag, kind, modified_at, name_key;
  std::optional<std::int64_t> size;
  std::vector<unsigned char> sha256;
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

void ApplyPagesBareInsert(benchmark::State& state) {
  const auto rows = bare_rows(feed());
  for (auto _ : state) {
    TempDir dir;
    {
      auto store = open_store(dir.db());  // the same schema
      for (int c = 0; c < kClients; ++c) {
        require(store.ensure_account_root("client-" + std::to_string(c)).has_value(), "root");
      }
    }
    sqlite3* db = open_bare(dir.db());
    auto start = std::chrono::steady_clock::now();
    for (std::size_t first = 0; first < rows.size(); first += kPage) {
      require(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, "begin");
      sqlite3_stmt* insert = nullptr;
      sqlite3_prepare_v2(db,
                         "INSERT INTO nodes(node_id, parent_node, account_id, name, remote_id, etag, "
                         "size, sha256, read_only, local_dirty, pin_state, hydration, kind, "
                         "updated_at, modified_at, name_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
                         "0, 0, 'unpinned', 'dataless', ?9, datetime('now'), ?10, ?11)",
                         -1, &insert, nullptr);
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
        require(sqlite3_step(insert) == SQLITE_DONE, "insert");
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      require(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, "commit");
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sqlite3_close(db);
  }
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

void EnumerateFinder(benchmark::State& state) {
  TempDir dir;
  auto store = open_store(dir.db());
  fill_folder(store, kFolderSize, true);
  for (auto _ : state) {
    auto rows = store.children("big");
    require(rows.has_value() && rows->size() == kFolderSize, "children");
    auto items = reconcile::finder_items(*rows);
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * kFolderSize);
}

void EnumerateBareSelect(benchmark::State& state) {
  TempDir dir;
  fill_folder(*std::make_unique<Store>(open_store(dir.db())), kFolderSize, true);
  sqlite3* db = open_bare(dir.db());
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT c.remote_id, p.remote_id, c.account_id, c.kind, c.name, c.size, c.etag, "
                     "c.read_only, c.updated_at, c.modified_at, c.node_id FROM nodes p JOIN nodes c "
                     "ON c.parent_node = p.node_id WHERE p.remote_id = ?1 AND c.remote_id IS NOT NULL "
                     "ORDER BY c.kind = 'document', c.name, c.node_id",
                     -1, &select, nullptr);
  for (auto _ : state) {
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
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  state.SetItemsProcessed(state.iterations() * kFolderSize);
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

BENCHMARK(ApplyPagesStore)->Name("ApplyPages/Store")->ArgName("ring")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ApplyPagesBareInsert)->Name("ApplyPages/BareInsert")->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(EnumerateFinder)->Name("Enumerate/Finder")->Unit(benchmark::kMillisecond);
BENCHMARK(EnumerateBareSelect)->Name("Enumerate/BareSelect")->Unit(benchmark::kMillisecond);
BENCHMARK(Resolve)
    ->ArgNames({"siblings", "changed", "twins"})
    ->Args({1000, 500, 0})
    ->Args({10000, 500, 0})
    ->Args({10000, 5000, 0})
    ->Args({10000, 5000, 1})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

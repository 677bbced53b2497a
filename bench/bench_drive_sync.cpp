// The Drive's pulls against the fake service in one process, each beside the same rows applied
// straight to the store in the same run (x_bare: the pull's wall time over the straight apply's;
// x_bare_cpu: the CPU time the pull holds the runtime thread, which answers everything else, over
// the straight apply's; a feed page's transaction runs on the pass's lane and is not in it;
// added_mib: the resident memory the pull added at its peak):
//   FeedPageNearCap/changes:N: one page near the reply cap (see below);
//   FeedPass/changes:N: a sync pass over N changes of twenty clients, in pages of 500; its peak
//   must not grow with the number of pages;
//   Seed/clients:500: the first pass of a new core seeding 500 clients of 200 items each, ten
//   snapshots in flight, beside each client's items applied in one transaction;
//   Namesakes/seed:<0|1>: 16 000 documents of one name in one folder, arriving as one feed page
//   (seed:0) or as their client's snapshot in a seed (seed:1), beside 16 000 of distinct names
//   arriving the same way (x_bare: namesakes over distinct names; the limit is 3).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_core.hpp"
#include "bench_support.hpp"
#include "tq/reconcile/name.hpp"
#include "tq/syncstate/store.hpp"
#include "tq/testing/fake_drive.hpp"
#include "tq/testing/fake_firm.hpp"
#include "tq/testing/test_ca.hpp"

namespace {

using namespace tq;
using bench::BenchCore;
using bench::PassTime;
using bench::require;
using bench::Stopwatch;
using bench::TempDir;
using syncstate::ServerChange;
using testing::FakeDrive;
using testing::FakeDriveItem;

constexpr std::size_t kPage = 500;
const std::string kDigest = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
const std::string kModified = "2024-05-01T09:30:00.000Z";

std::string client_id(int client) { return "client-" + std::to_string(client); }

// `count` items spread over `clients` clients, each client's items in turn: every 50th of a
// client's items a folder, whose documents follow it.
std::vector<FakeDriveItem> items_of(int clients, int count) {
  std::vector<FakeDriveItem> items;
  items.reserve(count);
  std::vector<std::string> last_folder(clients);
  for (int i = 0; i < count; ++i) {
    const int client = i % clients;
    FakeDriveItem item{.id = "item-" + std::to_string(i), .account_id = client_id(client)};
    item.is_folder = (i / clients) % 50 == 0;
    if (item.is_folder) {
      item.name = "Folder " + std::to_string(i);
      last_folder[client] = item.id;
    } else {
      item.name = "Document " + std::to_string(i) + ".pdf";
      item.parent_id = last_folder[client];
      item.size = 1000 + i;
      item.sha256 = kDigest;
    }
    items.push_back(std::move(item));
  }
  return items;
}

// The change the feed carries for an item the service created under `seq`.
ServerChange created(const FakeDriveItem& item, std::int64_t seq) {
  ServerChange change;
  change.seq = seq;
  change.account_id = item.account_id;
  change.item_id = item.id;
  change.op = syncstate::ServerOp::created;
  change.kind = item.is_folder ? syncstate::NodeKind::folder : syncstate::NodeKind::document;
  change.snapshot.name = item.name;
  change.snapshot.parent_id = item.parent_id;
  change.snapshot.size = item.size;
  change.snapshot.sha256 = item.sha256;
  change.snapshot.content_rev = item.content_rev;
  change.snapshot.modified_at = kModified;
  return change;
}

// Applies `changes` straight to a new store, `page` at a time, each in one transaction with its
// ring rows and the anchor, as the pass's page transaction does without asking the service.
PassTime apply_straight(const std::vector<ServerChange>& changes, std::size_t page) {
  TempDir dir;
  auto store = syncstate::Store::open(dir.db(), &reconcile::finder_key);
  require(store.has_value(), "store");
  Stopwatch watch;
  for (std::size_t first = 0; first < changes.size(); first += page) {
    const std::size_t end = std::min(first + page, changes.size());
    auto applied = store->transaction([&](syncstate::Store& s) -> syncstate::StateResult<void> {
      for (std::size_t i = first; i < end; ++i) {
        auto effect = s.apply_change_atomic(changes[i]);
        if (!effect) return std::unexpected(effect.error());
        if (auto recorded = s.record_deltas(changes[i].seq, *effect); !recorded) return recorded;
      }
      if (auto set = s.set_anchor(changes[end - 1].seq); !set) return set;
      return s.trim_deltas();
    });
    require(applied.has_value(), "straight page");
  }
  return watch.elapsed();
}

constexpr int kFeedClients = 20;

void FeedPass(benchmark::State& state) {
  testing::trust_test_ca();
  const int count = static_cast<int>(state.range(0));
  const auto items = items_of(kFeedClients, count);
  std::vector<ServerChange> changes;
  double peak_mib = 0;
  auto pass = [&] {
    testing::FakeFirm firm;
    FakeDrive drive(firm, "/v1");
    for (int c = 0; c < kFeedClients; ++c) drive.add_client({.id = client_id(c), .name = client_id(c)});
    BenchCore core(firm);
    core.pull();  // the seed of the twenty empty clients
    changes.clear();
    for (const auto& item : items) changes.push_back(created(item, drive.add_item(item)));
    drive.set_feed_page_size(kPage);
    return core.measured_pull(drive.latest_anchor(), peak_mib);
  };
  bench::side_by_side(state, pass, [&] { return apply_straight(changes, kPage); });
  state.counters["added_mib"] = peak_mib;
  state.SetItemsProcessed(state.iterations() * count);
}

constexpr int kSeedClients = 500;
constexpr int kItemsPerClient = 200;

void Seed(benchmark::State& state) {
  testing::trust_test_ca();
  testing::FakeFirm firm;
  FakeDrive drive(firm, "/v1");
  for (int c = 0; c < kSeedClients; ++c) drive.add_client({.id = client_id(c), .name = client_id(c)});
  // Each client's items together, so that the straight side applies one client per transaction.
  auto items = items_of(kSeedClients, kSeedClients * kItemsPerClient);
  std::stable_sort(items.begin(), items.end(),
                   [](const auto& a, const auto& b) { return a.account_id < b.account_id; });
  std::vector<ServerChange> changes;
  for (const auto& item : items) changes.push_back(created(item, drive.add_item(item)));
  double peak_mib = 0;
  auto seed = [&] {
    BenchCore core(firm);
    return core.measured_pull(drive.latest_anchor(), peak_mib);
  };
  bench::side_by_side(state, seed, [&] { return apply_straight(changes, kItemsPerClient); });
  state.counters["added_mib"] = peak_mib;
  state.SetItemsProcessed(state.iterations() * kSeedClients * kItemsPerClient);
}

constexpr int kNamesakes = 16000;

// The folder "scans" of one client and `kNamesakes` documents in it, named by `name_of`.
std::vector<FakeDriveItem> folder_of(std::string (*name_of)(int)) {
  std::vector<FakeDriveItem> items{{.id = "scans", .account_id = client_id(0), .is_folder = true, .name = "Scans"}};
  for (int i = 1; i <= kNamesakes; ++i) {
    items.push_back({.id = "scan-" + std::to_string(i), .account_id = client_id(0), .parent_id = "scans",
                     .name = name_of(i), .size = 1000, .sha256 = kDigest});
  }
  return items;
}

// The pull that takes the folder in: with `seed`, the first pull of a new core, which seeds the
// client from its snapshot; otherwise a pull of one feed page after the client was seeded empty.
PassTime take_in_folder(bool seed, std::string (*name_of)(int)) {
  testing::FakeFirm firm;
  FakeDrive drive(firm, "/v1");
  drive.add_client({.id = client_id(0), .name = client_id(0)});
  drive.set_feed_page_size(kNamesakes + 1);
  drive.set_snapshot_page_size(kNamesakes + 1);
  std::optional<BenchCore> core;
  if (!seed) core.emplace(firm).pull();
  for (const auto& item : folder_of(name_of)) drive.add_item(item);
  if (seed) core.emplace(firm);
  double peak_mib = 0;
  return core->measured_pull(drive.latest_anchor(), peak_mib);
}

// A scanner's 16 000 "Scan.pdf", each of which changes the name Finder shows for the others.
void Namesakes(benchmark::State& state) {
  testing::trust_test_ca();
  const bool seed = state.range(0) != 0;
  const auto namesake = [](int) { return std::string("Scan.pdf"); };
  const auto distinct = [](int i) { return "Scan " + std::to_string(i) + ".pdf"; };
  bench::side_by_side(state, [&] { return take_in_folder(seed, namesake); },
                      [&] { return take_in_folder(seed, distinct); });
  state.SetItemsProcessed(state.iterations() * kNamesakes);
}

// One feed page just under the 64 MiB reply cap: `count` changes of twenty clients ("c0" to
// "c19"), each entry about 122 bytes, as the service would write them.
std::string short_client(int i) { return "c" + std::to_string(i % kFeedClients); }

std::string feed_page_text(int count, std::int64_t first_seq, std::int64_t latest) {
  std::string text = R"({"latestAnchor":)" + std::to_string(latest) + R"(,"entries":[)";
  text.reserve(static_cast<std::size_t>(count) * 123 + 64);
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    text += R"({"seq":)" + std::to_string(first_seq + i) + R"(,"accountId":")" + short_client(i) +
            R"(","itemKind":"document","itemId":"i)" + std::to_string(i) +
            R"(","op":"created","snapshot":{"name":"S)" + std::to_string(i) + R"(.pdf"}})";
  }
  return text + "]}";
}

// The resident memory a stretch of code left behind, from where it started.
double resident_growth_mib(std::int64_t start_kib) {
  return static_cast<double>(bench::status_kib("VmRSS") - start_kib) / 1024.0;
}

// FeedPageNearCap/changes:N: one pass over one feed page of N changes close to the 64 MiB reply
// cap, beside the same changes applied straight to a store in one transaction. page_mib: the
// page's size; added_mib: the resident memory the pass added at its peak; x_page: added_mib
// over page_mib (the limit is 3); after_mib: the resident memory still added once the pass is
// over.
void FeedPageNearCap(benchmark::State& state) {
  testing::trust_test_ca();
  const int count = static_cast<int>(state.range(0));
  double peak_mib = 0;
  double after_mib = 0;
  double page_mib = 0;
  std::vector<ServerChange> changes;
  auto pass = [&] {
    testing::FakeFirm firm;
    FakeDrive drive(firm, "/v1");
    for (int c = 0; c < kFeedClients; ++c) drive.add_client({.id = short_client(c), .name = short_client(c)});
    BenchCore core(firm);
    const auto start = core.pull();  // the seed of the twenty empty clients
    const auto latest = start + count;
    const auto page = std::make_shared<const std::string>(feed_page_text(count, start + 1, latest));
    page_mib = static_cast<double>(page->size()) / (1 << 20);
    const auto empty = R"({"entries":[],"latestAnchor":)" + std::to_string(latest) + "}";
    // The page is sent as it is made, so that the fake holds no copy of its own in this process.
    const testing::Reply whole{.headers = {{"Content-Type", "application/json"}},
                               .generate = [page](std::size_t offset,
                                                  std::size_t length) { return page->substr(offset, length); },
                               .generated_size = page->size()};
    firm.handle("GET", "/v1/drive/changes", [whole, empty, start](const testing::RecordedRequest& request) {
      return request.query() == "anchor=" + std::to_string(start) ? whole : testing::Reply::json(200, empty);
    });
    const auto start_kib = bench::status_kib("VmRSS");
    const auto time = core.measured_pull(latest, peak_mib);
    after_mib = std::max(after_mib, resident_growth_mib(start_kib));
    return time;
  };
  auto straight = [&] {
    if (changes.empty()) {
      for (int i = 0; i < count; ++i) {
        FakeDriveItem item{.id = "i" + std::to_string(i), .account_id = short_client(i),
                           .name = "S" + std::to_string(i) + ".pdf"};
        changes.push_back(created(item, i + 1));
      }
    }
    return apply_straight(changes, changes.size());
  };
  bench::side_by_side(state, pass, straight);
  state.counters["page_mib"] = page_mib;
  state.counters["added_mib"] = peak_mib;
  state.counters["x_page"] = peak_mib / page_mib;
  state.counters["after_mib"] = after_mib;
  state.SetItemsProcessed(state.iterations() * count);
}

}  // namespace

BENCHMARK(FeedPageNearCap)->ArgName("changes")->Arg(550000)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(FeedPass)->ArgName("changes")->Arg(20000)->Arg(100000)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Seed)->ArgName("clients")->Arg(kSeedClients)->Iterations(1)->Repetitions(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(Namesakes)->ArgName("seed")->Arg(0)->Arg(1)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

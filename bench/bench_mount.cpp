// The Drive mounted with the FUSE host, against the nearest limit of each pass in the same run
// (x_bare: the mount's wall time over the limit's):
//   ReadFetched/mib:N: reading an N MiB document through the mount after it was fetched,
//   against reading the host's local copy of it (the file in its replica folder) directly, and
//   against reading that copy through a bare libfuse server (bare_fuse_server.hpp; x_fuse);
//   first_ms, first_x_bare and first_x_fuse give the first read with none of the document's pages
//   in the kernel's cache, the time and the other counters the later reads, from that cache.
//   WriteSaved/mib:N: writing an N MiB file through the mount in pieces of 1 MiB, from its open
//   to the return of its close, against writing it so, with an fsync before the close, to a file
//   on the disk the replica is on (x_local). The same new file each time, whose creation waits
//   after its close for the whole run: each pass but the first rewrites a save still kept.
//   ListCold/items:N: `ls -f` of a folder of N items on a fresh mount, against
//   `enumerate_children` of it through the exported core (x_bare), and against that call followed
//   by `ls -f` of a folder of N files of the same names through the bare libfuse server (x_fuse,
//   the nearest limit: the items must come from the core, and the listing must cross FUSE and
//   start a program like the mount's) or directly on the disk (x_local).
//   RemoveFiles/items:N: `rm` of 49 documents (the most the core's mass-operation breaker
//   lets through in a minute, beside one for the folder) in a folder of N documents, through a
//   mount that has listed it, against the same deletions made one by one through the exported
//   core (x_bare, the nearest limit: each removal waits for the service's answer), and against
//   `rm` of 49 files in a folder of N files of the same names directly on the disk (x_local).
//   Each iteration waits out the breaker's minute, untimed.
// Runs inside tests/support/with-secret-service, as the app's core keeps its session in the
// keychain:
//   tests/support/with-secret-service build/release-bench/bench/bench_mount

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bare_fuse_server.hpp"
#include "bench_support.hpp"
#include "support/bridge_fixture.hpp"
#include "tq/base/sha256.hpp"
#include "tq/platform/file_provider/fuse_host.hpp"
#include "tq/testing/fake_drive.hpp"
#include "tq/testing/fake_firm.hpp"
#include "tq/testing/test_ca.hpp"
#include "zarvel/drive/file_provider_extension.hpp"

namespace {

using namespace tq;
using bench::PassTime;
using bench::require;
using bench::zeros_digest;
using bench::Stopwatch;
namespace fp = platform::file_provider;
namespace fs = std::filesystem;

// The app's core registered against the fake firm and the extension opened on the same data
// directory, as on a Mac; mounted on demand in folders of its own.
class MountedDrive {
 public:
  MountedDrive() {
    tq::testing::trust_test_ca();
    ::setenv("TQ_ACCESS_TOKEN", "access-bench", 1);
    ::setenv("TQ_KEYCHAIN_ACCESS_GROUPS", "group.com.zarvel.desktop.drive", 1);
  }
  MountedDrive(const MountedDrive&) = delete;
  MountedDrive& operator=(const MountedDrive&) = delete;
  ~MountedDrive() {
    extension_.reset();
    bridge_.reset();
    app_core_.reset();
  }

  tq::testing::FakeDrive& drive() { return drive_; }
  TqCore& app_core() { return *app_core_; }

  // Registers the device and opens the extension, once the Drive holds what the bench needs.
  void start() {
    using zarvel::drive::testing::fleet_firm_json;
    zarvel::drive::testing::store_firm(world_.defaults(), fleet_firm_json("acme", "Acme CPA"));
    const auto data = world_.container() / "drive" / "firms" / "acme";
    fs::create_directories(data);
    auto core = TqCore::create(TqConfig{.api_base_url = api(),
                                        .oidc_issuer = firm_.base_url(),
                                        .oidc_client_id = "desktop",
                                        .data_dir = data.string()});
    require(core.has_value(), "the app's core");
    app_core_ = *core;
    app_core_->set_may_enrol(true);
    firm_.always("POST", "/v1/desktop/devices", tq::testing::Reply::json(201, R"({"id":"dev-1"})"));
    require(app_core_->enroll().get().has_value(), "registration");
    // The fake listens on 127.0.0.1 with a port, which no firm binding accepts.
    auto open = [this](TqConfig config) {
      config.api_base_url = api();
      config.oidc_issuer = firm_.base_url();
      config.firm_slug.reset();
      config.firm_domain.reset();
      config.firm_custom_domains.reset();
      return TqCore::create(std::move(config));
    };
    bridge_ = std::make_shared<zarvel::drive::CoreBridge>(world_.environment(std::move(open)));
    extension_ = std::make_shared<zarvel::drive::FileProviderExtension>(domain_, bridge_);
    require(app_core_->sync_down().get().has_value(), "the first pull");
  }

  // A fresh mount with an empty replica, in a folder of its own; a new file is offered
  // `creation_hold` after its close.
  std::shared_ptr<fp::FuseHost> mount(const fs::path& folder,
                                      std::chrono::milliseconds creation_hold = fp::FuseHostSettings{}.creation_hold) {
    fs::create_directories(folder / "Drive");
    auto host = fp::FuseHost::mount(extension_, {.domain = domain_,
                                                 .mount_point = folder / "Drive",
                                                 .replica_folder = folder / "replica",
                                                 .change_interval = std::chrono::hours(1),
                                                 .creation_hold = creation_hold});
    if (!host) std::fprintf(stderr, "mount: %s\n", host.error().c_str());
    require(host.has_value(), "the mount");
    return *host;
  }

 private:
  std::string api() const { return firm_.base_url() + "/v1"; }

  tq::testing::FakeFirm firm_;
  tq::testing::FakeDrive drive_{firm_, "/v1"};
  zarvel::drive::testing::BridgeWorld world_;
  const fp::Domain domain_{"com.zarvel.desktop.drive", "Zarvel Drive"};
  std::shared_ptr<TqCore> app_core_;
  std::shared_ptr<zarvel::drive::CoreBridge> bridge_;
  std::shared_ptr<zarvel::drive::FileProviderExtension> extension_;
};

// Reads the whole file in pieces of 1 MiB, as a program copying it would.
PassTime read_whole(const fs::path& path, std::size_t size) {
  std::vector<char> buffer(1 << 20);
  Stopwatch watch;
  const int fd = ::open(path.c_str(), O_RDONLY);
  require(fd >= 0, "open");
  std::size_t total = 0;
  for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(got);
  ::close(fd);
  PassTime time = watch.elapsed();
  require(total == size, "read the whole document");
  return time;
}

// Has the kernel drop what it cached of the file's bytes, so that the next read reaches the file
// system's server.
void drop_cached(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  require(fd >= 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0, "drop the cached pages");
  ::close(fd);
}

// The file of `size` bytes the host keeps in its replica folder.
fs::path local_copy(const fs::path& replica, std::size_t size) {
  for (const auto& entry : fs::recursive_directory_iterator(replica)) {
    if (entry.is_regular_file() && entry.file_size() == size) return entry.path();
  }
  require(false, "the replica holds the fetched document");
  return {};
}

void ReadFetched(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  MountedDrive drive;
  drive.drive().add_client({.id = "smith", .name = "Smith"});
  drive.drive().add_item({.id = "tax", .account_id = "smith", .is_folder = true, .name = "Tax"});
  drive.drive().add_item({.id = "big", .account_id = "smith", .parent_id = "tax", .name = "Archive.zip",
                          .size = static_cast<std::int64_t>(size), .sha256 = zeros_digest(size), .content_rev = 1});
  drive.drive().set_zero_content("big", size);
  drive.start();
  bench::TempDir folder;
  auto host = drive.mount(folder.path());
  const auto document = folder.path() / "Drive" / "Smith" / "Tax" / "Archive.zip";
  read_whole(document, size);
  const auto copy = local_copy(folder.path() / "replica", size);
  fs::create_directories(folder.path() / "bare");
  // The replica's contents hold the fetched document only.
  const bench::BareFuseServer server(copy.parent_path(), folder.path() / "bare");
  const auto served = folder.path() / "bare" / copy.filename();
  // Every iteration reads both servers' files anew first: the bytes are here, but the kernel holds
  // none of their pages, so the read goes through each server (first_*). The copy is read before,
  // so that both servers find it in the cache whatever the machine evicted meanwhile. The file
  // read first after the drops gets the pages the drops freed, scattered over memory, and the
  // kernel copies those more slowly, read then or later from its cache: run always in the same
  // order, the order alone made a ratio of about 1.6 either way. So the order alternates, over an
  // even number of iterations.
  PassTime first, first_bare, first_fuse;
  struct Served {
    fs::path file;
    PassTime* first;
  };
  std::array<Served, 2> in_order{{{document, &first}, {served, &first_fuse}}};
  auto read_anew = [&] {
    for (const auto& server : in_order) drop_cached(server.file);
    first_bare += read_whole(copy, size);
    for (const auto& server : in_order) *server.first += read_whole(server.file, size);
    std::swap(in_order[0], in_order[1]);
  };

  bench::side_by_side(state,
                      [&] {
                        read_anew();
                        return read_whole(document, size);
                      },
                      {{"bare", [&] { return read_whole(copy, size); }},
                       {"fuse", [&] { return read_whole(served, size); }}});
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["first_ms"] = first.wall * 1000 / static_cast<double>(state.iterations());
  state.counters["first_x_bare"] = first.wall / first_bare.wall;
  state.counters["first_x_fuse"] = first.wall / first_fuse.wall;
  host->unmount();
}

// Writes `size` bytes to the file in pieces of 1 MiB, as a program saving it would; `synced`:
// with an fsync before the close, as the mount's close makes the bytes reach the disk.
PassTime write_whole(const fs::path& path, std::size_t size, bool synced) {
  const std::vector<char> buffer(1 << 20, 'x');
  Stopwatch watch;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  require(fd >= 0, "open for writing");
  for (std::size_t written = 0; written < size; written += buffer.size()) {
    require(::write(fd, buffer.data(), buffer.size()) == static_cast<ssize_t>(buffer.size()), "write");
  }
  if (synced) require(::fsync(fd) == 0, "fsync");
  require(::close(fd) == 0, "close");
  return watch.elapsed();
}

void WriteSaved(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  MountedDrive drive;
  drive.drive().add_client({.id = "smith", .name = "Smith"});
  drive.drive().add_item({.id = "tax", .account_id = "smith", .is_folder = true, .name = "Tax"});
  drive.start();
  bench::TempDir folder;
  auto host = drive.mount(folder.path(), std::chrono::hours(1));
  const auto document = folder.path() / "Drive" / "Smith" / "Tax" / "Archive.zip";
  const auto local = folder.path() / "Archive.zip";
  bench::side_by_side(state, [&] { return write_whole(document, size, false); },
                      {{"local", [&] { return write_whole(local, size, true); }}});
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  host->unmount();
}

// `ls -f` of `folder`, as a user would list it.
PassTime list_with_ls(const fs::path& folder) {
  const auto command = "ls -f '" + folder.string() + "' > /dev/null";
  Stopwatch watch;
  require(std::system(command.c_str()) == 0, "ls -f");
  return watch.elapsed();
}

std::string document_name(std::int64_t index) { return "Document " + std::to_string(index) + ".pdf"; }

void ListCold(benchmark::State& state) {
  const auto items = state.range(0);
  MountedDrive drive;
  drive.drive().add_client({.id = "smith", .name = "Smith"});
  drive.drive().add_item({.id = "bulk", .account_id = "smith", .is_folder = true, .name = "Bulk"});
  bench::TempDir limits;
  const auto local = limits.path() / "local";
  fs::create_directories(local);
  for (std::int64_t i = 0; i < items; ++i) {
    drive.drive().add_item({.id = "d" + std::to_string(i), .account_id = "smith", .parent_id = "bulk",
                            .name = document_name(i), .size = 3, .sha256 = std::string(64, 'a'), .content_rev = 1});
    std::ofstream(local / document_name(i)) << "abc";
  }
  drive.start();
  require(drive.app_core().enumerate_children("bulk").value().size() == static_cast<std::size_t>(items),
          "the projection holds the folder");
  fs::create_directories(limits.path() / "bare");
  const bench::BareFuseServer server(local, limits.path() / "bare");

  auto listed = [&] {
    bench::TempDir folder;
    auto host = drive.mount(folder.path());
    PassTime time = list_with_ls(folder.path() / "Drive" / "Smith" / "Bulk");
    host->unmount();
    return time;
  };
  auto enumerated = [&] {
    Stopwatch watch;
    auto children = drive.app_core().enumerate_children("bulk");
    PassTime time = watch.elapsed();
    require(children.has_value() && children->size() == static_cast<std::size_t>(items), "enumerate_children");
    return time;
  };
  // The kernel keeps no listing of a FUSE folder: every pass through the bare server crosses to
  // it, as the mount's pass does.
  auto enumerated_then_listed = [&](const fs::path& folder) {
    PassTime time = enumerated();
    time += list_with_ls(folder);
    return time;
  };
  bench::side_by_side(state, listed,
                      {{"bare", enumerated},
                       {"fuse", [&] { return enumerated_then_listed(limits.path() / "bare"); }},
                       {"local", [&] { return enumerated_then_listed(local); }}});
}

// The most deletions the core's mass-operation breaker lets through in its window of a minute.
constexpr std::int64_t removals_a_minute = 50;

// `rm` of `files` in `folder`, as a user would remove them.
PassTime remove_with_rm(const fs::path& folder, const std::vector<std::string>& files) {
  std::string command = "cd '" + folder.string() + "' && rm";
  for (const auto& file : files) command += " '" + file + "'";
  Stopwatch watch;
  require(std::system(command.c_str()) == 0, "rm");
  return watch.elapsed();
}

void RemoveFiles(benchmark::State& state) {
  const auto items = state.range(0);
  MountedDrive drive;
  drive.drive().add_client({.id = "smith", .name = "Smith"});
  drive.start();
  std::vector<std::string> removed_names;
  for (std::int64_t i = 0; i < removals_a_minute - 1; ++i) removed_names.push_back(document_name(i));
  // Each pass removes from a folder of its own, added to the Drive and pulled before it is timed.
  int folders = 0;
  auto new_folder = [&] {
    const auto id = "bulk" + std::to_string(folders++);
    drive.drive().add_item({.id = id, .account_id = "smith", .is_folder = true, .name = id});
    for (std::int64_t i = 0; i < items; ++i) {
      drive.drive().add_item({.id = id + "-d" + std::to_string(i), .account_id = "smith", .parent_id = id,
                              .name = document_name(i), .size = 3, .sha256 = std::string(64, 'a'), .content_rev = 1});
    }
    require(drive.app_core().sync_down().get().has_value(), "the pull of the new folder");
    return id;
  };

  auto removed = [&] {
    const auto id = new_folder();
    bench::TempDir folder;
    auto host = drive.mount(folder.path());
    const auto path = folder.path() / "Drive" / "Smith" / id;
    list_with_ls(path);
    PassTime time = remove_with_rm(path, removed_names);
    host->unmount();
    return time;
  };
  // The mount's deletions go through the extension's core, these through the app's: each core
  // has a breaker of its own.
  auto deleted = [&] {
    const auto id = new_folder();
    Stopwatch watch;
    for (std::size_t i = 0; i < removed_names.size(); ++i) {
      require(drive.app_core().drive_delete(id + "-d" + std::to_string(i)).get().has_value(), "drive_delete");
    }
    return watch.elapsed();
  };
  auto removed_locally = [&] {
    bench::TempDir folder;
    for (std::int64_t i = 0; i < items; ++i) std::ofstream(folder.path() / document_name(i)) << "abc";
    PassTime time = remove_with_rm(folder.path(), removed_names);
    // The next iteration's deletions wait for the breakers' window to pass.
    std::this_thread::sleep_for(std::chrono::seconds(61));
    return time;
  };
  bench::side_by_side(state, removed, {{"bare", deleted}, {"local", removed_locally}});
}

}  // namespace

BENCHMARK(ReadFetched)->ArgName("mib")->Arg(1024)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WriteSaved)->ArgName("mib")->Arg(256)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ListCold)->ArgName("items")->Arg(10000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(RemoveFiles)->ArgName("items")->Arg(200)->Arg(1000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

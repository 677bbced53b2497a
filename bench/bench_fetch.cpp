// A document's bytes fetched from the fake service against `curl` piped into `sha256sum` on the
// same URL, side by side in every iteration (x_bare: the fetch's wall time over curl's;
// added_mib: the resident memory the fetch added at its peak, which must not follow the size):
//   Fetch/mib:N: `fetch_contents` of an N MiB document, streamed to the fetch cache and checked
//   against its SHA-256 while it arrives.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_core.hpp"
#include "bench_support.hpp"
#include "tq/base/sha256.hpp"
#include "tq/drived/content_fetch.hpp"
#include "tq/testing/fake_drive.hpp"
#include "tq/testing/fake_firm.hpp"
#include "tq/testing/run_on_runtime.hpp"
#include "tq/testing/test_ca.hpp"

namespace {

using namespace tq;
using bench::BenchCore;
using bench::PassTime;
using bench::require;
using bench::zeros_digest;
using bench::Stopwatch;

void Fetch(benchmark::State& state) {
  testing::trust_test_ca();
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const auto digest = zeros_digest(size);
  testing::FakeFirm firm;
  testing::FakeDrive drive(firm, "/v1");
  drive.add_client({.id = "smith", .name = "Smith"});
  drive.add_item({.id = "big", .account_id = "smith", .name = "Archive.zip",
                  .size = static_cast<std::int64_t>(size), .sha256 = digest, .content_rev = 1});
  drive.set_zero_content("big", size);
  BenchCore core(firm);
  core.pull();
  const std::string curl = "curl -sf --cacert '" + testing::TestCa::instance().ca_certificate().string() + "' '" +
                           firm.base_url() + "/v1/documents/big/content' | sha256sum | grep -q " + digest;
  double peak_mib = 0;
  auto fetch = [&] {
    bench::PeakMemory peak;
    Stopwatch watch;
    auto fetched = testing::run_on_runtime(core.core().content_fetch().fetch_contents("big"));
    PassTime time = watch.elapsed();
    require(fetched.has_value(), "fetch_contents");
    peak_mib = std::max(peak_mib, peak.added_mib());
    std::filesystem::remove(*fetched);
    return time;
  };
  auto piped = [&] {
    Stopwatch watch;
    require(std::system(curl.c_str()) == 0, "curl | sha256sum");
    return watch.elapsed();
  };
  bench::side_by_side(state, fetch, piped);
  state.counters["added_mib"] = peak_mib;
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

}  // namespace

BENCHMARK(Fetch)->ArgName("mib")->Arg(256)->Arg(1024)->Iterations(1)->Repetitions(3)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

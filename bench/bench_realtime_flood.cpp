// A service flooding the realtime link: 20 KB events at 2,000 a second for 20 s against a host
// whose listener takes 10 ms for each. The peak memory the core adds while it sheds what the
// listener cannot take, beside the most it may add (300 MB) in the same run.

#include <benchmark/benchmark.h>

#include <tq/testing/realtime_server.hpp>
#include <tq/testing/test_ca.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench_core.hpp"
#include "tq/drived/realtime.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kEventsPerSecond = 2'000;
constexpr int kSeconds = 20;
constexpr int kEventBytes = 20'000;
constexpr double kMostAddedMib = 300;

class SlowListener : public tq::drived::EventSink {
 public:
  void on_event(std::string json) override {
    std::this_thread::sleep_for(10ms);
    ++delivered;
    if (json.starts_with(R"({"event":"rt.disconnected")")) ++disconnects;
  }

  std::atomic<int> delivered{0};
  std::atomic<int> disconnects{0};
};

void RealtimeFloodAgainstASlowListener(benchmark::State& state) {
  tq::testing::trust_test_ca();
  tq::testing::RealtimeServer server;
  tq::bench::BenchCore core(server.base_url(), server.base_url());
  auto listener = std::make_shared<SlowListener>();
  core.core().realtime().set_event_listener(listener);
  auto starting = [&core]() -> tq::Task<void> {
    core.core().realtime().maybe_start_events();
    co_return;
  };
  tq::testing::run_on_runtime(starting());
  server.wait_for("connected ");
  for (auto _ : state) {
    const tq::bench::PeakMemory peak;
    const tq::bench::Stopwatch watch;
    server.command("flood chat.message " + std::to_string(kEventsPerSecond * kSeconds) + " " +
                   std::to_string(kEventBytes) + " " + std::to_string(kEventsPerSecond));
    server.wait_for("flooded", std::chrono::seconds(10 * kSeconds));
    const double added = peak.added_mib();
    state.SetIterationTime(watch.elapsed().wall);
    state.counters["peak_added_mib"] = added;
    state.counters["most_added_mib"] = kMostAddedMib;
    state.counters["x_most"] = added / kMostAddedMib;
    state.counters["flood_s"] = watch.elapsed().wall;
    state.counters["delivered"] = listener->delivered.load();
    state.counters["disconnects"] = listener->disconnects.load();
  }
}

}  // namespace

BENCHMARK(RealtimeFloodAgainstASlowListener)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_MAIN();

// The lenient reader on a text nested 128 levels deep under long keys (8 MiB): the peak memory
// it adds while it follows the path of every open object, against nlohmann's own DOM parse of
// the same text in the same iteration. The reader must stay within a small multiple of it.

#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.hpp"
#include "tq/base/json_reader.hpp"

namespace {

constexpr std::size_t kKeyBytes = std::size_t{64} << 10;

// {"kkk…":{"kkk…":…{}…}} with kMaxJsonDepth objects, each under a key of kKeyBytes.
const std::string& deep_text() {
  static const std::string text = [] {
    const std::string key = "\"" + std::string(kKeyBytes, 'k') + "\":";
    std::string built;
    for (std::size_t level = 1; level < tq::base::kMaxJsonDepth; ++level) built += "{" + key;
    return built + "{}" + std::string(tq::base::kMaxJsonDepth - 1, '}');
  }();
  return text;
}

void LenientReaderOnDeepLongKeys(benchmark::State& state) {
  // A path the text does not hold: the reader follows paths without any object being lenient.
  const tq::base::JsonLeniency leniency{{"elsewhere"}};
  const auto& text = deep_text();
  double ours = 0;
  double bare = 0;
  for (auto _ : state) {
    {
      const tq::bench::PeakMemory peak;
      auto value = tq::base::parse_json(text, leniency);
      tq::bench::require(value.has_value(), "the lenient reader refused the text");
      ours = peak.added_mib();
    }
    {
      const tq::bench::PeakMemory peak;
      auto value = nlohmann::json::parse(text);
      benchmark::DoNotOptimize(value);
      bare = peak.added_mib();
    }
  }
  const double text_mib = static_cast<double>(text.size()) / (1 << 20);
  state.counters["text_mib"] = text_mib;
  state.counters["peak_added_mib"] = ours;
  state.counters["x_text"] = ours / text_mib;
  state.counters["nlohmann_peak_added_mib"] = bare;
  state.counters["x_nlohmann"] = ours / bare;
}

}  // namespace

BENCHMARK(LenientReaderOnDeepLongKeys)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();

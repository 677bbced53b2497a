// A hostile service answering a JSON call with a 300 MiB body: the peak memory the Transport
// adds while it refuses the reply, against plain libcurl keeping the whole body in a string,
// in the same run. The Transport must stay far below the reply's size.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <tq/testing/fake_firm.hpp>
#include <tq/testing/test_ca.hpp>

#include <stdexcept>
#include <string>

#include "bench_support.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/json_record.hpp"
#include "tq/base/runtime.hpp"

namespace {

constexpr std::size_t kReplyBytes = std::size_t{300} << 20;

tq::testing::FakeFirm& firm() {
  static auto* fake = [] {
    auto* started = new tq::testing::FakeFirm;
    const auto spaces = [](std::size_t, std::size_t length) { return std::string(length, ' '); };
    started->always("GET", "/v1/me",
                    tq::testing::Reply{.status = 200, .generate = spaces, .generated_size = kReplyBytes});
    return started;
  }();
  return *fake;
}

void TransportRefusesAHugeReply(benchmark::State& state) {
  tq::api::Transport transport(firm().base_url() + "/v1");
  transport.set_access_token("bench-token");
  transport.set_device_id("bench-device");
  for (auto _ : state) {
    const tq::bench::PeakMemory peak;
    auto call = transport.send_json<nlohmann::json>([transport] {
      return transport.request(tq::base::http::Method::get, "/me");
    });
    const auto answer = tq::base::spawn_future(std::move(call)).get();
    if (answer) throw std::runtime_error("a 300 MiB reply was accepted");
    state.SetLabel(answer.error().to_string());
    state.counters["peak_added_mib"] = peak.added_mib();
  }
}

void PlainCurlKeepsTheWholeReply(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  const std::string url = firm().base_url() + "/v1/me";
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_CAINFO, tq::testing::TestCa::instance().ca_certificate().c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, tq::bench::append_to_string);
  for (auto _ : state) {
    const tq::bench::PeakMemory peak;
    std::string body;
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(easy) != CURLE_OK) throw std::runtime_error("plain libcurl call failed");
    state.counters["peak_added_mib"] = peak.added_mib();
  }
  curl_easy_cleanup(easy);
}

}  // namespace

// The Transport first: the plain reading leaves its pages with the process.
BENCHMARK(TransportRefusesAHugeReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
BENCHMARK(PlainCurlKeepsTheWholeReply)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

int main(int argc, char** argv) {
  tq::testing::trust_test_ca();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

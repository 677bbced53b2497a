// 2,000 small JSON calls to the fake firm service over one kept-alive TLS connection: through
// the Transport's send loop on the runtime, and with one plain libcurl easy handle, in the same
// run. The ratio of the two is the transport's overhead.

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

constexpr int kCalls = 2000;
constexpr const char* kReply = R"({"id":"u1","displayName":"Ada Lovelace"})";

struct Me {
  std::string id;
  std::string display_name;
};
// Both loops decode into Me through this overload. Argument-dependent lookup finds it because Me
// is a template argument of the parameter's type, so it has to stay in Me's namespace.
auto json_fields(std::type_identity<Me>) {
  return tq::base::JsonFields<Me>().required("id", &Me::id).required("displayName", &Me::display_name);
}

tq::testing::FakeFirm& firm() {
  // The first call starts the service and later calls share it, so both benchmarks talk to the
  // same server. The pointer is not deleted, which keeps the service up until the process ends.
  static auto* fake = [] {
    auto* started = new tq::testing::FakeFirm;
    started->always("GET", "/v1/me", tq::testing::Reply::json(200, kReply));
    return started;
  }();
  return *fake;
}

// The transport is taken by value, so the coroutine frame holds its own copy however long the
// calls run. Each call is awaited before the next begins, so there is one request in flight at a
// time.
tq::Task<int> transport_calls(tq::api::Transport transport) {
  int answered = 0;
  const tq::api::Transport::RequestFactory get_me = [transport] {
    return transport.request(tq::base::http::Method::get, "/me");
  };
  for (int i = 0; i < kCalls; ++i) {
    auto me = co_await transport.send_json<Me>(get_me);
    if (!me) throw std::runtime_error(me.error().to_string());
    // Adds 1 for a reply with the expected id; with kReply the sum ends at 2000.
    answered += me->id == "u1";
  }
  co_return answered;
}

void TransportSendJson(benchmark::State& state) {
  tq::api::Transport transport(firm().base_url() + "/v1");
  transport.set_access_token("bench-token");
  transport.set_device_id("bench-device");
  for (auto _ : state) {
    benchmark::DoNotOptimize(tq::base::spawn_future(transport_calls(transport)).get());
  }
  // One iteration is 2000 calls, so the items-per-second figure counts single calls, not
  // iterations.
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void PlainCurlEasy(benchmark::State& state) {
  CURL* easy = curl_easy_init();
  const std::string url = firm().base_url() + "/v1/me";
  curl_slist* headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
  headers = curl_slist_append(headers, "X-Desktop-Device: bench-device");
  std::string body;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // libcurl keeps the pointer to this list and does not copy it, so the list is freed only after
  // the last transfer.
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(easy, CURLOPT_USERAGENT, "bench");
  curl_easy_setopt(easy, CURLOPT_CAINFO, tq::testing::TestCa::instance().ca_certificate().c_str());
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, tq::bench::append_to_string);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      // The write callback appends, so without this the second reply would follow the first in
      // body and the JSON would not parse.
      body.clear();
      if (curl_easy_perform(easy) != CURLE_OK) throw std::runtime_error("plain libcurl call failed");
      // The reply is decoded here too, so that JSON work counts on both sides of the comparison.
      auto parsed = tq::base::decode_json<Me>(body);
      benchmark::DoNotOptimize(parsed);
    }
  }
  // libcurl counts the connections opened by the last transfer alone: 0 means it reused the
  // kept-alive one.
  long connects = 0;
  curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects);
  state.counters["new_connections_last_call"] = static_cast<double>(connects);
  state.SetItemsProcessed(state.iterations() * kCalls);
  curl_slist_free_all(headers);
  curl_easy_cleanup(easy);
}

}  // namespace

BENCHMARK(TransportSendJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);
BENCHMARK(PlainCurlEasy)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)->Repetitions(5);

int main(int argc, char** argv) {
  tq::testing::trust_test_ca();
  curl_global_init(CURL_GLOBAL_DEFAULT);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

#pragma once

// A core for the benchmarks that run against the fake service: a fresh data directory, a device
// id, and an access token, as far as the Drive's requests need.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.hpp"
#include "parts/core_parts.hpp"
#include "session/device_file.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/drive_sync.hpp"
#include "tq/testing/fake_firm.hpp"
#include "tq/testing/run_on_runtime.hpp"

namespace tq::bench {

// A core on a fresh data directory, signed in as far as the Drive's requests need.
class BenchCore {
 public:
  explicit BenchCore(const tq::testing::FakeFirm& firm) : BenchCore(firm.base_url() + "/v1", firm.base_url()) {}

  BenchCore(const std::string& api_base_url, const std::string& issuer) {
    const auto data = dir_.path() / "data";
    std::filesystem::create_directories(data);
    drived::save_device_id(data, "dev-bench");
    api::Config config{.api_base_url = api_base_url,
                       .oidc_issuer = issuer,
                       .oidc_client_id = "desktop",
                       .data_dir = data,
                       .credential_scope = api::CredentialScope{"tq.bench", "refresh", std::nullopt},
                       .firm_rule = std::nullopt,
                       .product_name = std::nullopt};
    auto core = drived::Core::create(config, drived::CoreSettings{});
    require(core.has_value(), "core");
    core_ = *core;
    core_->parts().transport.set_access_token("access-bench");
  }
  BenchCore(const BenchCore&) = delete;
  BenchCore& operator=(const BenchCore&) = delete;
  ~BenchCore() { core_->shut_down(); }

  std::int64_t pull() {
    auto outcome = tq::testing::run_on_runtime(core_->drive_sync().sync_down());
    require(outcome.has_value(), "sync_down");
    return outcome->anchor;
  }

  // A pull that must reach `head`: its time, and the largest peak of added memory so far. Its
  // CPU time is the runtime thread's, which the pull shares with everything else the core
  // answers: the calling thread only waits for it.
  PassTime measured_pull(std::int64_t head, double& peak_mib) {
    PeakMemory peak;
    const double runtime_cpu = runtime_cpu_seconds();
    Stopwatch watch;
    require(pull() == head, "the pull reached the feed's head");
    PassTime time{.wall = watch.elapsed().wall, .cpu = runtime_cpu_seconds() - runtime_cpu};
    peak_mib = std::max(peak_mib, peak.added_mib());
    return time;
  }

  drived::Core& core() { return *core_; }

 private:
  static double runtime_cpu_seconds() {
    auto read = []() -> Task<double> { co_return thread_cpu_seconds(); };
    return tq::testing::run_on_runtime(read());
  }

  TempDir dir_;
  std::shared_ptr<drived::Core> core_;
};

}  // namespace tq::bench

#pragma once

// Once a day the extension asks the core which downloaded documents have not been opened for
// 30 days, asks the framework to evict each, and tells the core which went, so that it stops
// offering them as local. A stamp in the shared defaults keeps the pass to once a day across
// the extension's launches; a pass cut short is not resumed, the rest come back the next day.
//
// `Core` is the exported core, or anything with its two eviction methods:
//   std::vector<std::string> eviction_candidates(std::uint32_t days);
//   void mark_evicted(const std::string& id);

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "tq/platform/defaults_suite.hpp"
#include "tq/platform/file_provider/manager.hpp"
#include "tq/platform/system_log.hpp"
#include "zarvel/drive/concurrent_tasks.hpp"
#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/recorded_domain.hpp"

namespace zarvel::drive {

inline constexpr std::string_view last_eviction_key = "drive.lastEvictionAt";
inline constexpr std::chrono::seconds eviction_spacing{86400};
inline constexpr std::uint32_t eviction_age_days = 30;

namespace eviction_detail {

// Whether the day's pass may start; stamps the day as used when it may.
bool claim_the_day(const tq::platform::DefaultsSuite& defaults, tq::platform::Date now);

// Asks the framework to evict one item and waits for its answer; true when it went.
bool evict(const tq::platform::file_provider::Manager& manager, const std::string& id);

void log_pass(std::size_t evicted, std::size_t candidates);

}  // namespace eviction_detail

// Returns at once after its checks; the evictions run one after another in a task of `tasks`.
template <class Core>
void run_eviction_pass(std::shared_ptr<Core> core, const tq::platform::DefaultsSuite& defaults, ConcurrentTasks& tasks) {
  if (!eviction_detail::claim_the_day(defaults, std::chrono::system_clock::now())) return;
  const auto domain = recorded_domain();
  if (!domain) return;
  auto manager = tq::platform::file_provider::Manager::manager_for_domain(*domain);
  if (!manager) return;
  auto ids = core_call([&] { return core->eviction_candidates(eviction_age_days); }).value_or(std::vector<std::string>{});
  if (ids.empty()) return;
  tasks.start([core = std::move(core), manager = std::move(manager), ids = std::move(ids)](std::stop_token) {
    std::size_t evicted = 0;
    for (const auto& id : ids) {
      // The framework keeps what it could not evict; the core hears nothing of it.
      if (!eviction_detail::evict(*manager, id)) continue;
      (void)core_call([&] { core->mark_evicted(id); });
      ++evicted;
    }
    eviction_detail::log_pass(evicted, ids.size());
  });
}

}  // namespace zarvel::drive

/*
 * Checks the engine's limits on mass deletes and moves, the settings it keeps, and uploads without
 * a rate limit. Coroutines hold the awaited calls, and the tests block on their futures, so the
 * engine outlives the work that refers to it.
 */
#include "tq/transfer/transfer_engine.hpp"

#include <gtest/gtest.h>

#include "tq/base/runtime.hpp"

namespace tq::transfer {
namespace {

constexpr std::uint64_t kStart = 1'700'000'000'000;

api::ApiClient unused_client() { return api::ApiClient(api::Transport("https://firm.invalid/api/")); }

// Results go into one list: indexes 0 to 50 are deletes and 51 to 251 are moves. The moves start
// again at kStart, so their times overlap those of the deletes.
Task<std::vector<bool>> deletes_then_moves(TransferEngine& engine) {
  std::vector<bool> refused;
  for (std::uint64_t i = 0; i < 51; ++i) refused.push_back(co_await engine.record_mass_operation(false, kStart + i));
  for (std::uint64_t i = 0; i < 201; ++i) refused.push_back(co_await engine.record_mass_operation(true, kStart + i));
  co_return refused;
}

TEST(TransferEngine, ANewEngineRefusesThe51stDeleteAndThe201stMove) {
  TransferEngine engine(unused_client(), {});
  auto refused = base::spawn_future(deletes_then_moves(engine)).get();
  ASSERT_EQ(refused.size(), 252u);
  for (std::size_t i = 0; i < refused.size(); ++i) EXPECT_EQ(refused[i], i == 50 || i == 251) << i;
}

TEST(TransferEngine, KeepsItsConfigurationAndClient) {
  TransferEngine engine(unused_client(), {.upload_rate_limit = 1'000, .max_concurrent_transfers = 4});
  EXPECT_EQ(engine.config().upload_rate_limit, 1'000u);
  EXPECT_EQ(engine.client().base_url(), "https://firm.invalid/api");
}

// Nothing is asserted here: the test finishes once both requests have been granted.
Task<void> pace_twice(TransferEngine& engine) {
  co_await engine.acquire_budget(1'000'000'000);
  co_await engine.acquire_budget(1'000'000'000);
}

TEST(TransferEngine, WithoutARateLimitUploadsAreNeverPaced) {
  TransferEngine engine(unused_client(), {});
  base::spawn_future(pace_twice(engine)).get();
}

}  // namespace
}  // namespace tq::transfer

#pragma once

// The core's shared transfer state: the API client the uploads go through, the rate limiter
// that paces upload bytes and the mass-operation breaker of the Drive's deletes and moves.
// One per core, shared by all of its tasks; every member may be called from any coroutine.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tq/api/api_client.hpp"
#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"
#include "tq/transfer/mass_op_breaker.hpp"
#include "tq/transfer/rate_limiter.hpp"

namespace tq::transfer {

struct TransferConfig {
  // Bytes per second; none paces nothing. The core sets none.
  std::optional<std::uint64_t> upload_rate_limit;
  // Concurrent transfers the core asks for; nothing reads it yet.
  std::size_t max_concurrent_transfers = 4;
};

class TransferEngine {
 public:
  // A limiter at the configured rate (0 when none) and a breaker of 50 deletes and 200 moves
  // per minute, neither tripped.
  TransferEngine(api::ApiClient client, TransferConfig config);

  const TransferConfig& config() const { return config_; }
  const api::ApiClient& client() const { return client_; }

  // Waits until the limiter lets `bytes` go out. Concurrent uploads take their turns: the
  // limiter stays locked across the wait.
  Task<void> acquire_budget(std::uint64_t bytes);

  // Counts one move (`is_move`) or delete at `now_ms` (Unix milliseconds); true when the
  // operation must be refused. The breaker is locked for this one step only.
  Task<bool> record_mass_operation(bool is_move, std::uint64_t now_ms);

 private:
  TransferConfig config_;
  api::ApiClient client_;
  base::AsyncMutex limiter_lock_;
  RateLimiter limiter_;  // guarded by limiter_lock_
  base::AsyncMutex breaker_lock_;
  MassOpBreaker breaker_;  // guarded by breaker_lock_
};

}  // namespace tq::transfer

/*
 * Guards the limiter and the breaker with a separate async lock each, so a wait for upload budget
 * holds up other budget requests but not the recording of mass operations.
 */
#include "tq/transfer/transfer_engine.hpp"

namespace tq::transfer {

TransferEngine::TransferEngine(api::ApiClient client, TransferConfig config)
    : config_(config), client_(std::move(client)), limiter_(config.upload_rate_limit.value_or(0)) {}

Task<void> TransferEngine::acquire_budget(std::uint64_t bytes) {
  auto held = co_await limiter_lock_.lock();
  co_await limiter_.acquire(bytes);
}

Task<bool> TransferEngine::record_mass_operation(bool is_move, std::uint64_t now_ms) {
  auto held = co_await breaker_lock_.lock();
  co_return breaker_.record(is_move, now_ms);
}

}  // namespace tq::transfer

/*
 * Hands out transfer slots backed by one shared semaphore with at least one permit, even when zero
 * is asked for; admit waits for a permit, try_admit gives up at once.
 */
#include "tq/transfer/scheduler.hpp"

#include <algorithm>

namespace tq::transfer {

Scheduler::Scheduler(std::size_t concurrent_transfers)
    : semaphore_(std::make_shared<base::AsyncSemaphore>(std::max<std::size_t>(concurrent_transfers, 1))) {}

Task<TransferSlot> Scheduler::admit() const {
  // This copy keeps the semaphore alive while the coroutine is suspended.
  auto semaphore = semaphore_;
  co_await semaphore->acquire();
  co_return TransferSlot(std::move(semaphore));
}

std::optional<TransferSlot> Scheduler::try_admit() const {
  if (!semaphore_->try_acquire()) return std::nullopt;
  return TransferSlot(semaphore_);
}

}  // namespace tq::transfer

#pragma once

// Bounds how many transfers run at once. Copies share one set of slots; a slot stays valid
// after the scheduler that handed it out is gone. Thread-safe.

#include <cstddef>
#include <memory>
#include <optional>

#include "tq/base/asio.hpp"
#include "tq/base/sync.hpp"

namespace tq::transfer {

// One running transfer's place; given back when destroyed.
class TransferSlot {
 public:
  TransferSlot(TransferSlot&&) noexcept = default;
  // Gives the held slot back before taking the other's: the permit goes first, while the
  // semaphore it releases into is still held.
  TransferSlot& operator=(TransferSlot&& other) noexcept {
    if (this != &other) {
      permit_ = std::move(other.permit_);
      semaphore_ = std::move(other.semaphore_);
    }
    return *this;
  }

 private:
  friend class Scheduler;
  explicit TransferSlot(std::shared_ptr<base::AsyncSemaphore> semaphore)
      : semaphore_(std::move(semaphore)), permit_(*semaphore_) {}

  // Declared first so that it outlives the permit, which releases into it.
  std::shared_ptr<base::AsyncSemaphore> semaphore_;
  base::SemaphorePermit permit_;
};

class Scheduler {
 public:
  // max(concurrent_transfers, 1) slots: 0 and 1 both run one transfer at a time.
  explicit Scheduler(std::size_t concurrent_transfers);

  // Waits for a free slot. A cancelled wait takes none.
  Task<TransferSlot> admit() const;
  // A free slot now, or none.
  std::optional<TransferSlot> try_admit() const;

 private:
  std::shared_ptr<base::AsyncSemaphore> semaphore_;
};

}  // namespace tq::transfer

#pragma once

// Protects the Drive against bulk deletes and moves (a script, a mistaken drag of a whole
// tree): past a limit of operations within a window it refuses that kind of operation for one
// window. Deletes and moves are counted and tripped independently.
//
// Not thread-safe: its owner keeps it behind an asynchronous mutex, held for one `record`.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tq::transfer {

struct BreakerLimits {
  std::size_t delete_limit = 50;
  std::size_t move_limit = 200;
  std::uint64_t window_ms = 60'000;  // shared by both kinds
};

class MassOpBreaker {
 public:
  // Neither kind tripped, both windows empty.
  explicit MassOpBreaker(BreakerLimits limits = {});

  // Counts one move (`is_move`) or delete at `now_ms` (Unix milliseconds) and answers true when
  // the operation must be refused. An operation refused by a running trip is not counted, and
  // the trip lasts one window from the operation that tripped it.
  bool record(bool is_move, std::uint64_t now_ms);

  // Clears both trips and both windows.
  void reset();

 private:
  struct Counter {
    std::optional<std::uint64_t> tripped_at;
    std::deque<std::uint64_t> window;  // stamps of counted operations, oldest first
    std::size_t limit = 0;
  };

  bool record(Counter& counter, std::uint64_t now_ms) const;
  void forget_older_than_window(Counter& counter, std::uint64_t now_ms) const;

  Counter deletes_;
  Counter moves_;
  std::uint64_t window_ms_;
};

}  // namespace tq::transfer

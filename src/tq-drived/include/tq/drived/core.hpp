#pragma once

// The engine object behind the exported TqCore: it owns the configuration and every component
// of one core. One per process; shared with the background tasks it starts.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "tq/api/config.hpp"

namespace tq::drived {

// Why a core could not be built: an I/O or store failure, as text.
struct BuildError {
  std::string message;
};

class Core {
 public:
  // Creates the data and cache folders and opens everything the core owns. Runs on the
  // caller's thread.
  static std::expected<std::shared_ptr<Core>, BuildError> create(api::Config config);

  // Records a weak reference to this shared Core, from which background tasks take the strong
  // reference that keeps the core alive until they end. Only the first call has an effect.
  void arm_background(const std::shared_ptr<Core>& self);

  const api::Config& config() const { return config_; }

  void set_enrol_allowed(bool allowed) { enrol_allowed_.store(allowed); }
  bool enrol_allowed() const { return enrol_allowed_.load(); }

 private:
  explicit Core(api::Config config);

  api::Config config_;
  std::once_flag background_armed_;
  std::weak_ptr<Core> background_self_;  // set once by arm_background
  std::atomic<bool> enrol_allowed_{false};
};

// Milliseconds and whole seconds since 1970-01-01 UTC; 0 when the clock stands before 1970.
std::uint64_t now_ms();
std::uint64_t now_secs();

}  // namespace tq::drived

#pragma once

// Posts crash-report envelopes to the endpoint of a DSN from a thread of its own, so that a
// report can still go out while the faulting thread waits. TLS is verified against the system's
// store, or the bundle SSL_CERT_FILE names.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "logging/telemetry_envelope.hpp"
#include "logging/telemetry_dsn.hpp"

namespace tq::drived::telemetry {

class Reporter {
 public:
  Reporter(Dsn dsn, ReportOptions options);
  // Stops the thread after the envelope in hand, if any, is posted.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  const Dsn& dsn() const { return dsn_; }
  const ReportOptions& options() const { return options_; }

  // Hands `envelope` to the reporter's thread and waits until the endpoint accepted it (true),
  // refused it or could not be reached (false), or `timeout` passed (false). One caller at a
  // time, never the reporter's own thread.
  bool send(std::string envelope, std::chrono::milliseconds timeout);

 private:
  void run();
  bool post(const std::string& envelope) const;

  const Dsn dsn_;
  const ReportOptions options_;
  std::mutex state_lock_;
  std::condition_variable changed_;
  std::optional<std::string> pending_;  // guarded by state_lock_
  std::uint64_t handed_ = 0;            // guarded by state_lock_
  std::uint64_t finished_ = 0;          // guarded by state_lock_
  bool last_accepted_ = false;          // guarded by state_lock_
  bool stopping_ = false;               // guarded by state_lock_
  std::thread thread_;
};

}  // namespace tq::drived::telemetry

#pragma once

// The cross-process sync lease: an exclusive flock on "drive-sync.lock" in the data folder,
// so that of the processes sharing one data folder only one pulls the change feed at a time.

#include <expected>
#include <filesystem>
#include <optional>
#include <system_error>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"
#include "tq/drived/core_settings.hpp"

namespace tq::drived {

class SyncCancel;

inline constexpr std::string_view kSyncLeaseFile = "drive-sync.lock";

// The held lease: the open, locked file. Closing it releases the lock.
class SyncFileLease {
 public:
  SyncFileLease(SyncFileLease&& other) noexcept;
  SyncFileLease& operator=(SyncFileLease&& other) noexcept;
  ~SyncFileLease();

  // Tries every `timing.poll` until `timing.patience` has passed, looking at the stop before
  // each try.
  static Task<std::expected<SyncFileLease, api::ApiError>> acquire(std::filesystem::path path, SyncCancel& cancel,
                                                                 SyncLeaseTiming timing);

  // One attempt that never waits: the lease, none while another holder has it, or why not.
  static std::expected<std::optional<SyncFileLease>, std::error_code> try_lock(const std::filesystem::path& path);

 private:
  explicit SyncFileLease(int fd) : fd_(fd) {}

  int fd_ = -1;
};

// The error of a pass stopped by the core's stop.
api::ApiError sync_cancelled_error();

}  // namespace tq::drived

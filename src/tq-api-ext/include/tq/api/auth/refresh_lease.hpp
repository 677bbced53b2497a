#pragma once

// The refresh lease: every change of the stored refresh token (sign-in, refresh, sign-out)
// happens while it is held. It is made of the process gate, one per process, and, when the
// environment variable TQ_REFRESH_LOCK_PATH names a file, an exclusive flock on that file,
// which serialises the processes that share one data directory and keychain item.
//
// A lease takes the process gate before the lock file and gives the lock file back first.
// Neither wait has a time-out: a lease waits as long as the holder in this or another process
// keeps it.

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include "tq/api/api_error.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

inline constexpr std::string_view kRefreshLockPathVariable = "TQ_REFRESH_LOCK_PATH";

// Proof of holding the process gate; its end gives the gate back and wakes one waiter. A
// moved-from lease holds nothing.
class LocalRefreshLease {
 public:
  LocalRefreshLease() = default;
  LocalRefreshLease(LocalRefreshLease&& other) noexcept;
  LocalRefreshLease& operator=(LocalRefreshLease&& other) noexcept;
  ~LocalRefreshLease();

 private:
  friend LocalRefreshLease acquire_local_refresh_lease();
  explicit LocalRefreshLease(bool held) : held_(held) {}
  void release();

  bool held_ = false;
};

// The lock file, open and exclusively locked; closing it releases the lock.
class FileLease {
 public:
  FileLease(FileLease&& other) noexcept;
  FileLease& operator=(FileLease&& other) noexcept;
  ~FileLease();

 private:
  friend std::expected<FileLease, ApiError> acquire_file_lease(const std::filesystem::path& path);
  explicit FileLease(int fd) : fd_(fd) {}

  int fd_ = -1;
};

class RefreshLease {
 public:
  RefreshLease() = default;
  RefreshLease(LocalRefreshLease local, std::optional<FileLease> file)
      : local_(std::move(local)), file_(std::move(file)) {}

 private:
  // Declared in this order so that the file is closed before the gate is given back.
  LocalRefreshLease local_;
  std::optional<FileLease> file_;
};

// Blocks the calling thread until the process gate is free, then holds it.
LocalRefreshLease acquire_local_refresh_lease();

// Creates the file's folder (0700) and the file (0600) when missing, opens it without
// truncating it and waits for an exclusive flock on it. Io when any step fails.
std::expected<FileLease, ApiError> acquire_file_lease(const std::filesystem::path& path);

// The process gate, then the lock file when TQ_REFRESH_LOCK_PATH is set (read anew each time;
// an empty value fails as Io). The waits run on the runtime's blocking pool, never on the
// awaiting thread. A failure gives back what was taken.
Task<std::expected<RefreshLease, ApiError>> acquire_refresh_lease();

// The same, waiting on the calling thread. Never call it on the runtime thread: a refresh in
// progress there could never give the lease back.
std::expected<RefreshLease, ApiError> acquire_refresh_lease_blocking();

}  // namespace tq::api

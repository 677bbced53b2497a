#include "tq/api/auth/refresh_lease.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>

#include "tq/base/files.hpp"
#include "tq/base/runtime.hpp"

namespace tq::api {

namespace {

// The process gate: one lease at a time in the process.
struct LocalRefreshGate {
  std::mutex mutex;        // the "refresh gate"
  bool held = false;       // guarded by mutex
  std::condition_variable released;
};

// Created on first use and never freed: leases may still be given back while the process ends.
LocalRefreshGate& local_refresh_gate() {
  static auto* gate = new LocalRefreshGate;
  return *gate;
}

ApiError io_error(int error) { return ApiError::io(std::strerror(error)); }

// Other with `what` and the text of the exception being handled.
ApiError task_failure(const char* what) {
  try {
    throw;
  } catch (const std::exception& e) {
    return ApiError::other(WrappedError(what + std::string(e.what())));
  } catch (...) {
    return ApiError::other(WrappedError(what + std::string("Unknown panic!")));
  }
}

}  // namespace

// The process gate, then the file lock; a wait that throws (a broken system) is reported by
// which one it was.
std::expected<RefreshLease, ApiError> acquire_refresh_lease_blocking() {
  LocalRefreshLease local;
  try {
    local = acquire_local_refresh_lease();
  } catch (...) {
    return std::unexpected(task_failure("refresh gate task failed: "));
  }
  const char* lock_path = std::getenv(kRefreshLockPathVariable.data());
  if (lock_path == nullptr) return RefreshLease(std::move(local), std::nullopt);
  try {
    auto file = acquire_file_lease(lock_path);
    if (!file) return std::unexpected(std::move(file.error()));
    return RefreshLease(std::move(local), std::move(*file));
  } catch (...) {
    return std::unexpected(task_failure("refresh lock task failed: "));
  }
}

LocalRefreshLease::LocalRefreshLease(LocalRefreshLease&& other) noexcept : held_(std::exchange(other.held_, false)) {}

LocalRefreshLease& LocalRefreshLease::operator=(LocalRefreshLease&& other) noexcept {
  if (this != &other) {
    release();
    held_ = std::exchange(other.held_, false);
  }
  return *this;
}

LocalRefreshLease::~LocalRefreshLease() { release(); }

void LocalRefreshLease::release() {
  if (!std::exchange(held_, false)) return;
  auto& gate = local_refresh_gate();
  {
    std::scoped_lock lock(gate.mutex);
    gate.held = false;
  }
  gate.released.notify_one();
}

LocalRefreshLease acquire_local_refresh_lease() {
  auto& gate = local_refresh_gate();
  std::unique_lock lock(gate.mutex);
  gate.released.wait(lock, [&] { return !gate.held; });
  gate.held = true;
  return LocalRefreshLease(true);
}

FileLease::FileLease(FileLease&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLease& FileLease::operator=(FileLease&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLease::~FileLease() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<FileLease, ApiError> acquire_file_lease(const std::filesystem::path& path) {
  if (path.has_parent_path()) {
    if (auto created = base::create_private_directories(path.parent_path()); !created) {
      return std::unexpected(ApiError::from(created.error()));
    }
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io_error(errno));
  FileLease lease(fd);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(io_error(errno));
  }
  return lease;
}

Task<std::expected<RefreshLease, ApiError>> acquire_refresh_lease() {
  // Both waits go to the pool as one job: a job that holds the gate never needs a second pool
  // thread to reach the file lock, so waiters that fill the pool cannot stall the holder.
  co_return co_await base::run_blocking(acquire_refresh_lease_blocking);
}

}  // namespace tq::api

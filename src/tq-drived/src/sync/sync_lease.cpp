/*
 * Takes an exclusive lock on a file and holds it for as long as a move-only object owns the
 * descriptor. Acquiring loops over single non-blocking attempts run on the blocking pool, sleeping
 * between them. A busy lock leads to another try until the deadline, while a failed open or flock
 * ends the loop at once with an error.
 */
#include "sync/sync_lease.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <utility>

#include "sync/sync_cancel.hpp"
#include "tq/base/runtime.hpp"

namespace tq::drived {

namespace {

using Attempt = std::expected<std::optional<SyncFileLease>, std::error_code>;

std::error_code last_error() { return {errno, std::generic_category()}; }

// The blocking task's own failure, kept apart from the attempt's answer.
Task<std::expected<Attempt, std::string>> attempt_on_blocking_pool(std::filesystem::path path) {
  try {
    auto attempt = [path] { return SyncFileLease::try_lock(path); };
    co_return co_await base::run_blocking(std::move(attempt));
  } catch (const std::exception& failure) {
    co_return std::unexpected(std::string(failure.what()));
  }
}

}  // namespace

// The source is left with -1, so its destructor closes nothing and the lock stays with the new
// owner.
SyncFileLease::SyncFileLease(SyncFileLease&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

SyncFileLease& SyncFileLease::operator=(SyncFileLease&& other) noexcept {
  if (this != &other) {
    // The lease held until now is released before the other one is taken over.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

SyncFileLease::~SyncFileLease() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<SyncFileLease>, std::error_code> SyncFileLease::try_lock(
    const std::filesystem::path& path) {
  // Never truncated: the file stays empty, only its lock matters.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(last_error());
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return SyncFileLease(fd);
  // Saved before close, which may overwrite errno.
  const auto error = last_error();
  ::close(fd);
  if (error == std::errc::operation_would_block) return std::nullopt;
  return std::unexpected(error);
}

Task<std::expected<SyncFileLease, api::ApiError>> SyncFileLease::acquire(std::filesystem::path path,
                                                                       SyncCancel& cancel, SyncLeaseTiming timing) {
  // Real time: the other process lets go in real time too.
  const auto deadline = std::chrono::steady_clock::now() + timing.patience;
  for (;;) {
    if (cancel.is_cancelled()) co_return std::unexpected(sync_cancelled_error());
    auto task = co_await attempt_on_blocking_pool(path);
    if (!task) co_return std::unexpected(api::ApiError::network("sync lock task: " + task.error()));
    auto& attempt = *task;
    if (!attempt) co_return std::unexpected(api::ApiError::network("sync lock: " + attempt.error().message()));
    if (auto& lease = *attempt) co_return std::move(*lease);
    // Checked after the try, so even zero patience gets one attempt. If tries take no time,
    // patience of 5 s with a poll of 2 s gives tries at 0, 2, 4 and 6 s.
    if (std::chrono::steady_clock::now() >= deadline) {
      co_return std::unexpected(api::ApiError::network("another process is still loading the Drive \u2014 will retry"));
    }
    // A stop set during this sleep is noticed only when the loop comes round.
    co_await base::sleep_for(timing.poll);
  }
}

api::ApiError sync_cancelled_error() { return api::ApiError::network("the Drive's load was stopped"); }

}  // namespace tq::drived

#pragma once

// An answer of the extension's, awaited no longer than a deadline, and never past the mount's
// end. Whichever comes first, the answer, the deadline or the cut, is handed on, and the rest
// is dropped: the request fails with ETIMEDOUT while a hung service call goes on inside the
// extension. An operation whose progress is known is cancelled at the deadline or the cut, so
// that the extension stops what it can and cleans up after itself.

#include <cerrno>
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cutoff.hpp"
#include "extension_calls.hpp"
#include "scheduler.hpp"

namespace tq::platform::file_provider::fuse {

template <class T>
class Deadline final : public Cuttable, public std::enable_shared_from_this<Deadline<T>> {
 public:
  explicit Deadline(Answered<T> answered) : answered_(std::move(answered)) {}

  // `answered` gets the extension's answer, or a timeout once `limit` has passed.
  static std::shared_ptr<Deadline> arm(Scheduler& scheduler, Cutoff& cutoff, std::chrono::milliseconds limit,
                                       Answered<T> answered) {
    auto deadline = unbounded(cutoff, std::move(answered));
    // The scheduler holds no answer: once the extension has answered and let go, nothing waits.
    scheduler.run_at(Scheduler::Clock::now() + limit, [weak = std::weak_ptr<Deadline>(deadline), limit] {
      if (const auto deadline = weak.lock()) deadline->pass(limit);
    });
    return deadline;
  }

  // `answered` gets the extension's answer however long it takes, or the failure of a cut.
  static std::shared_ptr<Deadline> unbounded(Cutoff& cutoff, Answered<T> answered) {
    auto deadline = std::make_shared<Deadline>(std::move(answered));
    cutoff.add(deadline);
    return deadline;
  }

  // What the extension answers through.
  Answered<T> answer() {
    return [self = this->shared_from_this()](T value) { self->hand_on(std::move(value)); };
  }

  void cancels(std::shared_ptr<Progress> progress) {
    std::scoped_lock lock(mutex_);
    if (answered_) progress_ = std::move(progress);
  }

  void cut(const Error& why) override {
    auto [answered, progress] = take();
    if (!answered) return;
    answered(failure(why));
    if (progress) progress->cancel();
  }

 private:
  static T failure(Error error) {
    if constexpr (std::is_same_v<T, std::optional<Error>>) {
      return error;
    } else {
      return std::unexpected(std::move(error));
    }
  }

  void pass(std::chrono::milliseconds limit) {
    cut(Error::posix(ETIMEDOUT, "no answer within " + std::to_string(limit.count()) + " ms"));
  }

  void hand_on(T value) {
    if (auto answered = take().first) answered(std::move(value));
  }

  std::pair<Answered<T>, std::shared_ptr<Progress>> take() {
    std::scoped_lock lock(mutex_);
    return {std::exchange(answered_, nullptr), std::exchange(progress_, nullptr)};
  }

  std::mutex mutex_;
  Answered<T> answered_;                // guarded by mutex_; empty once handed on
  std::shared_ptr<Progress> progress_;  // guarded by mutex_
};

}  // namespace tq::platform::file_provider::fuse

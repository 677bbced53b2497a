#pragma once

// What the last refreshes of a sign-in holder came to, so that a burst of refused calls costs
// one grant, and a failure is answered from memory for a while instead of being tried again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "tq/api/api_error.hpp"

namespace tq::api {

// The memo's copy of a refresh failure, kept as the error a later refresh answers instead.
class RememberedFailure {
 public:
  // Unauthenticated, Http and Keyring are kept as they are; every other error as its display
  // text, replayed as Network (so a Network failure comes back with "transport: " twice).
  static RememberedFailure of(const ApiError& error);

  ApiError replay() const { return replay_; }

 private:
  explicit RememberedFailure(ApiError replay) : replay_(std::move(replay)) {}

  ApiError replay_;
};

struct RefreshMemo {
  // The last failure of the current generation, and when it was recorded.
  std::optional<std::pair<std::chrono::steady_clock::time_point, RememberedFailure>> last_failure;
  std::uint64_t successes = 0;
  // Raised at every sign-out and every sign-in's token application.
  std::uint64_t generation = 0;
};

// The outcome of one refresh grant that the sign-in server answered.
struct Refreshed {
  friend bool operator==(const Refreshed&, const Refreshed&) = default;
};
struct InvalidGrant {
  friend bool operator==(const InvalidGrant&, const InvalidGrant&) = default;
};
struct Declined {
  std::uint16_t status = 0;
  std::string body;
  friend bool operator==(const Declined&, const Declined&) = default;
};
using GrantOutcome = std::variant<Refreshed, InvalidGrant, Declined>;

// InvalidGrant when `body` is an OAuth error body whose "error" is exactly "invalid_grant";
// Declined with the status and body otherwise.
GrantOutcome classify_refresh_400(std::uint16_t status, std::string body);

}  // namespace tq::api

#pragma once

// How long the core waits for the service's scan of an uploaded file, and how often it asks.

#include <chrono>

namespace tq::api {

// Milliseconds, so that tests can poll within budgets far below a second.
struct PollBudget {
  std::chrono::milliseconds total{std::chrono::seconds(900)};
  std::chrono::milliseconds first_wait{std::chrono::seconds(1)};
  std::chrono::milliseconds longest_wait{std::chrono::seconds(15)};

  // The defaults, with the total taken from TQ_UPLOAD_POLL_BUDGET_SECS when that holds a
  // whole number of seconds above zero: white space around it and one leading "+" are
  // allowed, nothing else. Any other value keeps 900 s; a total beyond what a steady-clock
  // duration holds (some 292 years) is kept at that. Reads the environment on the caller's
  // thread.
  static PollBudget from_env();

  friend bool operator==(const PollBudget&, const PollBudget&) = default;
};

}  // namespace tq::api

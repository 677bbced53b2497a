#pragma once

// How a poll of an upload session's scan ended: the session settled within the budget, or the
// budget ran out first. Both carry the last status read.

#include <expected>
#include <variant>

#include "tq/api/api_error.hpp"
#include "tq/api/documents/upload_status.hpp"

namespace tq::api {

class PollOutcome {
 public:
  struct Settled {
    UploadStatus status;
    friend bool operator==(const Settled&, const Settled&) = default;
  };
  struct OutOfBudget {
    UploadStatus status;
    friend bool operator==(const OutOfBudget&, const OutOfBudget&) = default;
  };

  PollOutcome(Settled settled) : outcome_(std::move(settled)) {}
  PollOutcome(OutOfBudget out_of_budget) : outcome_(std::move(out_of_budget)) {}

  bool settled() const { return std::holds_alternative<Settled>(outcome_); }
  const UploadStatus& status() const;

  // The settled status unchanged; out of budget, ApiError::ScanPending with the session's id
  // and last status (the scan may still end: the session is to be resumed, never re-uploaded).
  std::expected<UploadStatus, ApiError> require_settled() &&;

  friend bool operator==(const PollOutcome&, const PollOutcome&) = default;

 private:
  std::variant<Settled, OutOfBudget> outcome_;
};

}  // namespace tq::api

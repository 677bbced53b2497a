/*
 * Reads the last upload status out of a poll's result, whether it settled or ran out of budget.
 */
#include "tq/api/documents/poll_outcome.hpp"

namespace tq::api {

const UploadStatus& PollOutcome::status() const {
  return std::visit([](const auto& outcome) -> const UploadStatus& { return outcome.status; }, outcome_);
}

// Moves the status out, so the outcome is spent afterwards.
std::expected<UploadStatus, ApiError> PollOutcome::require_settled() && {
  if (auto* settled = std::get_if<Settled>(&outcome_)) return std::move(settled->status);
  auto& last = std::get<OutOfBudget>(outcome_).status;
  return std::unexpected(ApiError::scan_pending(std::move(last.upload_id), std::move(last.status)));
}

}  // namespace tq::api

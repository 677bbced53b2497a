// Time recorded apart from the running timer: manual entries, the finish form's patch and job
// links.

#include "exported_call.hpp"
#include "timer_results.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/time_tracking.hpp"

namespace tq {

namespace {

// Moves the texts and copies the rest field by field; nothing is checked or given a default here.
api::ManualEntry manual_entry(ManualEntryInput entry) {
  return api::ManualEntry{
      .account_id = std::move(entry.account_id),
      .service_id = std::move(entry.service_id),
      .duration_seconds = entry.duration_seconds,
      .date = std::move(entry.date),
      .billable = entry.billable,
      .description = std::move(entry.description),
      .category = std::move(entry.category),
  };
}

// Three fields come as a value with a clear flag, because an absent value alone cannot tell a
// field to leave as it is from one to empty. field_change folds each pair into one change;
// billable has no such flag and goes through as it came.
api::TimeEntryPatch entry_patch(TimeEntryPatchInput patch) {
  return api::TimeEntryPatch{
      .account = api::field_change(std::move(patch.account_id), patch.clear_account),
      .service = api::field_change(std::move(patch.service_id), patch.clear_service),
      .description = api::field_change(std::move(patch.description), patch.clear_description),
      .billable = patch.billable,
  };
}

}  // namespace

std::future<Result<TimerEntryResult>> TqCore::time_entry_create_manual(ManualEntryInput entry) {
  auto created = core_->time_tracking().time_entry_create_manual(manual_entry(std::move(entry)));
  return detail::exported_call(shared_from_this(),
                               detail::converted(std::move(created), &detail::timer_entry_result));
}

std::future<Result<TimerEntryResult>> TqCore::timer_update_entry(std::string id, TimeEntryPatchInput patch) {
  // A patched entry is converted by the same timer_entry_result as a newly created one, so the
  // host reads one record type for both.
  auto updated = core_->time_tracking().timer_update_entry(std::move(id), entry_patch(std::move(patch)));
  return detail::exported_call(shared_from_this(),
                               detail::converted(std::move(updated), &detail::timer_entry_result));
}

std::future<Result<void>> TqCore::timer_set_job_links(std::string id, std::vector<std::string> job_ids) {
  // The ids go on as one list, in the order given and with duplicates kept. Success carries no
  // value, so there is nothing to convert.
  auto linked = core_->time_tracking().timer_set_job_links(std::move(id), std::move(job_ids));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(linked)));
}

}  // namespace tq

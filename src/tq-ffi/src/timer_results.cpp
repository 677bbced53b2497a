/*
 * Passes the core's timer state and time entries on to the host, moving the texts out of records
 * taken by value. Absent optionals stay absent, and elapsed_secs goes over as it is, with no
 * running time added.
 */
#include "timer_results.hpp"

namespace tq::detail {

TimerResult timer_result(api::TimerState state) {
  return TimerResult{
      .running = state.running,
      .elapsed_secs = state.elapsed_secs,
      .started_at = std::move(state.started_at),
      .entry_id = std::move(state.entry_id),
      .label = std::move(state.label),
  };
}

TimerEntryResult timer_entry_result(api::TimerEntry entry) {
  return TimerEntryResult{
      .id = std::move(entry.id),
      .running = entry.running,
      .elapsed_secs = entry.elapsed_secs,
      .started_at = std::move(entry.started_at),
      .account_id = std::move(entry.account_id),
      .description = std::move(entry.description),
      .service_id = std::move(entry.service_id),
      .billable = entry.billable,
      .category = std::move(entry.category),
  };
}

}  // namespace tq::detail

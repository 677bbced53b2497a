/*
 * Maps a time entry to the timer state and to the fuller timer entry, copying its fields and
 * working out the running flag from the state text.
 */
#include "tq/api/timer/time_entry.hpp"

namespace tq::api {

// The match is exact: a state in another spelling or letter case counts as not running.
bool is_running(const TimeEntry& entry) { return entry.state == "running"; }

TimerState entry_state(const TimeEntry& entry) {
  return TimerState{
      .running = is_running(entry),
      .elapsed_secs = entry.duration_seconds,
      .started_at = entry.started_at,
      .entry_id = entry.id,
      .label = entry.description,
  };
}

TimerEntry timer_entry(const TimeEntry& entry) {
  return TimerEntry{
      .id = entry.id,
      .running = is_running(entry),
      .elapsed_secs = entry.duration_seconds,
      .started_at = entry.started_at,
      .account_id = entry.account_id,
      .description = entry.description,
      .service_id = entry.service_id,
      .billable = entry.billable,
      .category = entry.category,
  };
}

}  // namespace tq::api

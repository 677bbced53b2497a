#pragma once

// The staff member's timers and time entries: the current timer and the commands on it, the
// open timers by id, manual entries, the finish form's patch, job links, the timer access check
// and the client name on a timer card. Each operation is one client call through the guard
// (a command on the current timer looks it up first); the service keeps every timer, the core
// nothing.

#include <optional>
#include <string>
#include <vector>

#include "tq/api/timer/time_entry.hpp"
#include "tq/api/timer/timer_access.hpp"
#include "tq/api/timer/timer_inputs.hpp"
#include "tq/drived/api_task.hpp"

namespace tq::drived {

class GuardGateway;

class TimeTracking {
 public:
  explicit TimeTracking(GuardGateway& gateway) : gateway_(gateway) {}

  ApiTask<api::TimerState> timer_state();
  ApiTask<api::TimerState> timer_start(std::optional<std::string> job_id);
  ApiTask<api::TimerEntry> timer_start_with(api::TimerStartFields fields);
  // Pause, resume or stop the current timer.
  ApiTask<api::TimerState> timer_act(api::TimerCommand command);
  // Pause, resume or stop the open timer `id`.
  ApiTask<api::TimerEntry> timer_act_on(api::TimerCommand command, std::string id);
  ApiTask<std::vector<api::TimerEntry>> active_timers();

  ApiTask<api::TimerAccess> timer_access();
  ApiTask<std::optional<std::string>> account_name(std::string account_id);

  ApiTask<api::TimerEntry> time_entry_create_manual(api::ManualEntry entry);
  ApiTask<api::TimerEntry> timer_update_entry(std::string id, api::TimeEntryPatch patch);
  ApiTask<void> timer_set_job_links(std::string id, std::vector<std::string> job_ids);

 private:
  GuardGateway& gateway_;
};

}  // namespace tq::drived

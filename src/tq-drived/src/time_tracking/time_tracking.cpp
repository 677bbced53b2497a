// Each operation hands its client call to the gateway, which guards the answer. The calls
// capture the caller's arguments by reference: the gateway starts them before this frame ends.

#include "tq/drived/time_tracking.hpp"

#include "session/guard_gateway.hpp"

namespace tq::drived {

// The closure is a named local, so it lives in the coroutine frame and outlasts the suspension at
// co_await. The gateway's answer, value or error, goes back unchanged, here and in the operations
// below.
ApiTask<api::TimerState> TimeTracking::timer_state() {
  const auto call = [](const ServiceClients& clients) { return clients.timer.state(); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::TimerState> TimeTracking::timer_start(std::optional<std::string> job_id) {
  // The reference capture lets the closure move job_id although the closure itself is const:
  // constness does not reach through a captured reference. The parameter sits in the coroutine
  // frame, so it is still alive while the call is suspended.
  const auto call = [&](const ServiceClients& clients) { return clients.timer.start(std::move(job_id)); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::TimerEntry> TimeTracking::timer_start_with(api::TimerStartFields fields) {
  const auto call = [&](const ServiceClients& clients) { return clients.timer.start_with(std::move(fields)); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::TimerState> TimeTracking::timer_act(api::TimerCommand command) {
  // A plain command has nothing to move, so it is captured by value and the closure depends on no
  // parameter.
  const auto call = [command](const ServiceClients& clients) { return clients.timer.act(command); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::TimerEntry> TimeTracking::timer_act_on(api::TimerCommand command, std::string id) {
  const auto call = [&](const ServiceClients& clients) { return clients.timer.act_on(command, std::move(id)); };
  co_return co_await gateway_.call(call);
}

ApiTask<std::vector<api::TimerEntry>> TimeTracking::active_timers() {
  const auto call = [](const ServiceClients& clients) { return clients.timer.active_timers(); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::TimerAccess> TimeTracking::timer_access() {
  const auto call = [](const ServiceClients& clients) { return clients.timer.timer_access(); };
  co_return co_await gateway_.call(call);
}

// The client's optional is passed on as it comes: an empty one is turned neither into an error nor
// into an empty string here.
ApiTask<std::optional<std::string>> TimeTracking::account_name(std::string account_id) {
  const auto call = [&](const ServiceClients& clients) { return clients.timer.account_name(std::move(account_id)); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::TimerEntry> TimeTracking::time_entry_create_manual(api::ManualEntry entry) {
  const auto call = [&](const ServiceClients& clients) { return clients.timer.create_manual(std::move(entry)); };
  co_return co_await gateway_.call(call);
}

ApiTask<api::TimerEntry> TimeTracking::timer_update_entry(std::string id, api::TimeEntryPatch patch) {
  const auto call = [&](const ServiceClients& clients) {
    // The two moves take from separate parameters, so the order in which the arguments are
    // evaluated does not matter.
    return clients.timer.update_entry(std::move(id), std::move(patch));
  };
  co_return co_await gateway_.call(call);
}

ApiTask<void> TimeTracking::timer_set_job_links(std::string id, std::vector<std::string> job_ids) {
  const auto call = [&](const ServiceClients& clients) {
    return clients.timer.set_job_links(std::move(id), std::move(job_ids));
  };
  // The void result is still co_returned, so the caller gets whatever the gateway answers.
  co_return co_await gateway_.call(call);
}

}  // namespace tq::drived

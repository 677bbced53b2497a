// The running timer, the open timers and the lookups of a timer card.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "timer_results.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/time_tracking.hpp"

namespace tq {

namespace {

using api::TimerCommand;

// converted takes one function for the whole answer, so the conversion of single entries is
// wrapped here to accept the full list.
std::vector<TimerEntryResult> timer_entry_results(std::vector<api::TimerEntry> entries) {
  return detail::each_converted<TimerEntryResult>(std::move(entries), &detail::timer_entry_result);
}

TimerAccessResult timer_access_result(api::TimerAccess access) {
  // Filled by position, so the order must match the fields of TimerAccessResult. allowed is part
  // of the value, which lets a refusal reach the host as an ordinary result with its reason and
  // message.
  return TimerAccessResult{access.allowed, std::move(access.reason), std::move(access.message)};
}

}  // namespace

std::future<Result<TimerResult>> TqCore::timer_state() {
  auto state = core_->time_tracking().timer_state();
  // timer_result also shapes the answers of start, pause, resume and stop without an id, so the
  // host reads the timer in one form after each of these calls.
  return detail::exported_call(shared_from_this(), detail::converted(std::move(state), &detail::timer_result));
}

std::future<Result<TimerResult>> TqCore::timer_start(std::optional<std::string> job_id) {
  // An absent job_id is passed on as absent, so a start without a job takes the same path.
  auto started = core_->time_tracking().timer_start(std::move(job_id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(started), &detail::timer_result));
}

std::future<Result<TimerResult>> TqCore::timer_pause() {
  // Pause, resume and stop differ in the command alone. No id is given, so time_tracking decides
  // which timer is meant; timer_pause_id is the form for a chosen one.
  auto paused = core_->time_tracking().timer_act(TimerCommand::pause);
  return detail::exported_call(shared_from_this(), detail::converted(std::move(paused), &detail::timer_result));
}

std::future<Result<TimerResult>> TqCore::timer_resume() {
  auto resumed = core_->time_tracking().timer_act(TimerCommand::resume);
  return detail::exported_call(shared_from_this(), detail::converted(std::move(resumed), &detail::timer_result));
}

std::future<Result<TimerResult>> TqCore::timer_stop() {
  auto stopped = core_->time_tracking().timer_act(TimerCommand::stop);
  return detail::exported_call(shared_from_this(), detail::converted(std::move(stopped), &detail::timer_result));
}

std::future<Result<TimerEntryResult>> TqCore::timer_start_with(std::optional<std::string> account_id,
                                                               std::optional<std::string> service_id,
                                                               std::optional<std::string> description,
                                                               std::optional<std::string> category,
                                                               std::optional<bool> billable) {
  // Each field is optional, and an unset one stays unset in TimerStartFields. Unlike timer_start,
  // this answers with a TimerEntryResult and not with a TimerResult.
  auto started = core_->time_tracking().timer_start_with(api::TimerStartFields{
      .account_id = std::move(account_id),
      .service_id = std::move(service_id),
      .description = std::move(description),
      .category = std::move(category),
      .billable = billable,
  });
  return detail::exported_call(shared_from_this(),
                               detail::converted(std::move(started), &detail::timer_entry_result));
}

std::future<Result<TimerEntryResult>> TqCore::timer_pause_id(std::string id) {
  // timer_act_on takes the same TimerCommand as timer_act plus an id, and its answer is converted
  // as a single entry. The resume and stop forms below follow the same path.
  auto paused = core_->time_tracking().timer_act_on(TimerCommand::pause, std::move(id));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(paused), &detail::timer_entry_result));
}

std::future<Result<TimerEntryResult>> TqCore::timer_resume_id(std::string id) {
  auto resumed = core_->time_tracking().timer_act_on(TimerCommand::resume, std::move(id));
  return detail::exported_call(shared_from_this(),
                               detail::converted(std::move(resumed), &detail::timer_entry_result));
}

std::future<Result<TimerEntryResult>> TqCore::timer_stop_id(std::string id) {
  auto stopped = core_->time_tracking().timer_act_on(TimerCommand::stop, std::move(id));
  return detail::exported_call(shared_from_this(),
                               detail::converted(std::move(stopped), &detail::timer_entry_result));
}

std::future<Result<std::vector<TimerEntryResult>>> TqCore::active_timers() {
  auto timers = core_->time_tracking().active_timers();
  return detail::exported_call(shared_from_this(), detail::converted(std::move(timers), &timer_entry_results));
}

std::future<Result<TimerAccessResult>> TqCore::timer_access() {
  auto access = core_->time_tracking().timer_access();
  return detail::exported_call(shared_from_this(), detail::converted(std::move(access), &timer_access_result));
}

std::future<Result<std::optional<std::string>>> TqCore::account_name(std::string account_id) {
  auto name = core_->time_tracking().account_name(std::move(account_id));
  // There are two levels of absence: a failed lookup is an error in the Result, while a success
  // may still hold an empty optional. The host must test both before it reads the string.
  return detail::exported_call(shared_from_this(), detail::converted(std::move(name)));
}

}  // namespace tq

#pragma once

// The client of the service's "/time-entries" endpoints and the client lookup of a timer card.
// It holds nothing but the core's Transport; callers build one for each call. Every request
// that starts, commands or creates an entry is sent once: it carries no idempotency key, so a
// time-out, a lost connection, a 429 or a 5xx ends the call and the host decides whether to
// repeat it. Reads and the finish form's patch use the retrying send.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "tq/api/api_error.hpp"
#include "tq/api/timer/time_entry.hpp"
#include "tq/api/timer/timer_access.hpp"
#include "tq/api/timer/timer_inputs.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

// The path of a command.
std::string_view timer_command_path(TimerCommand command);

class TimerClient {
 public:
  explicit TimerClient(Transport transport) : transport_(std::move(transport)) {}

  // GET "/time-entries/timer": the staff member's current timer, none when there is none.
  Task<std::expected<std::optional<TimeEntry>, ApiError>> current() const;
  // The current timer, or the no-timer state.
  Task<std::expected<TimerState, ApiError>> state() const;
  // POST "/time-entries/timer/start" with "{}". The job is not sent: linking jobs is a call of
  // its own (set_job_links), so that a failed link never reads as a failed start.
  Task<std::expected<TimerState, ApiError>> start(std::optional<std::string> job_id) const;
  // POST "/time-entries/timer/start" with the given fields only.
  Task<std::expected<TimerEntry, ApiError>> start_with(TimerStartFields fields) const;
  // Looks the current timer up, then sends the command for its id, whatever its state; with
  // no timer, Network "no running timer to act on" and no command is sent.
  Task<std::expected<TimerState, ApiError>> act(TimerCommand command) const;
  // The command for the entry `id`, sent as given; no lookup.
  Task<std::expected<TimerEntry, ApiError>> act_on(TimerCommand command, std::string id) const;
  // GET "/time-entries/timers": every open timer, running ones first, otherwise in the
  // service's order; nothing dropped or merged.
  Task<std::expected<std::vector<TimerEntry>, ApiError>> active_timers() const;

  // GET "/time-entries/timer/access".
  Task<std::expected<TimerAccess, ApiError>> timer_access() const;
  // GET "/accounts/{id}": the client's name, none when it has no usable one.
  Task<std::expected<std::optional<std::string>, ApiError>> account_name(std::string account_id) const;

  // POST "/time-entries".
  Task<std::expected<TimerEntry, ApiError>> create_manual(ManualEntry entry) const;
  // PATCH "/time-entries/{id}"; a patch that changes nothing is Refused "Nothing to change."
  // without a request.
  Task<std::expected<TimerEntry, ApiError>> update_entry(std::string id, TimeEntryPatch patch) const;
  // PUT "/time-entries/{id}/links"; the reply is not read.
  Task<std::expected<void, ApiError>> set_job_links(std::string id, std::vector<std::string> job_ids) const;

  // The single-attempt POSTs every command shares: the reply entry as the current timer, or
  // as one open timer.
  Task<std::expected<TimerState, ApiError>> post(std::string path, nlohmann::json body) const;
  Task<std::expected<TimerEntry, ApiError>> post_entry(std::string path, nlohmann::json body) const;

 private:
  Transport transport_;
};

}  // namespace tq::api

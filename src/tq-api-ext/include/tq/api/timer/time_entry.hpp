#pragma once

// One time entry as the service describes it (running, paused or finished), the envelopes
// the open timers arrive in, and what the core makes of an entry: the staff member's current
// timer (TimerState) or one open timer of several (TimerEntry). Times are the service's texts,
// never parsed; the core never adds the running segment to the elapsed seconds itself, so it
// reads no clock for timers.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::api {

struct TimeEntry {
  std::string id{};
  std::string state{};  // only "running" is interpreted
  std::int64_t duration_seconds = 0;  // without the segment in progress
  std::optional<std::string> started_at{};
  std::optional<std::string> account_id{};
  std::optional<std::string> description{};
  std::optional<std::string> service_id{};
  std::optional<bool> billable{};
  std::optional<std::string> category{};  // "client" or "admin"
};

// The current-timer lookup's reply: none when the staff member has no timer.
struct CurrentTimer {
  std::optional<TimeEntry> timer{};
};

// The open-timer list's reply, in the service's order.
struct ActiveTimers {
  std::vector<TimeEntry> timers{};
};

struct TimerState {
  bool running = false;
  std::int64_t elapsed_secs = 0;
  std::optional<std::string> started_at{};
  std::optional<std::string> entry_id{};
  std::optional<std::string> label{};

  friend bool operator==(const TimerState&, const TimerState&) = default;
};

struct TimerEntry {
  std::string id{};
  bool running = false;
  std::int64_t elapsed_secs = 0;
  std::optional<std::string> started_at{};
  std::optional<std::string> account_id{};
  std::optional<std::string> description{};
  std::optional<std::string> service_id{};
  std::optional<bool> billable{};
  std::optional<std::string> category{};

  friend bool operator==(const TimerEntry&, const TimerEntry&) = default;
};

// True exactly when the state is the bytes "running": "Running" or "running " is not.
bool is_running(const TimeEntry& entry);

// The current timer made of an entry: the label is the description as received, untrimmed.
TimerState entry_state(const TimeEntry& entry);
// Every value taken over unchanged.
TimerEntry timer_entry(const TimeEntry& entry);

}  // namespace tq::api

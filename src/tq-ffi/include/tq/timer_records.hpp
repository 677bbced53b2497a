#pragma once

// Records of time tracking that cross the exported interface. Times are the service's own
// texts, passed on unchanged. While a timer runs, the host shows `elapsed_secs` plus the time
// since `started_at`: the core never adds the running segment itself.

#include <cstdint>
#include <optional>
#include <string>

namespace tq {

// The staff member's current timer; {false, 0, none, none, none} when there is none.
struct TimerResult {
  bool running = false;
  std::int64_t elapsed_secs = 0;
  std::optional<std::string> started_at{};
  std::optional<std::string> entry_id{};
  std::optional<std::string> label{};  // the entry's description, untrimmed

  friend bool operator==(const TimerResult&, const TimerResult&) = default;
};

// One open timer (or an entry just created or changed), as the service sent it.
struct TimerEntryResult {
  std::string id{};
  bool running = false;
  std::int64_t elapsed_secs = 0;
  std::optional<std::string> started_at{};
  std::optional<std::string> account_id{};
  std::optional<std::string> description{};
  std::optional<std::string> service_id{};
  std::optional<bool> billable{};
  std::optional<std::string> category{};

  friend bool operator==(const TimerEntryResult&, const TimerEntryResult&) = default;
};

// Whether a timer may start or resume from this Mac; `message` is the sentence to show
// instead of the button when it may not.
struct TimerAccessResult {
  bool allowed = false;
  std::optional<std::string> reason{};
  std::optional<std::string> message{};

  friend bool operator==(const TimerAccessResult&, const TimerAccessResult&) = default;
};

// Time logged without a timer. Nothing is checked locally: the service refuses what it cannot
// book (an empty text, a duration of zero, a date that is not "yyyy-mm-dd").
struct ManualEntryInput {
  std::optional<std::string> account_id{};
  std::optional<std::string> service_id{};
  std::int64_t duration_seconds = 0;
  std::string date{};  // the firm's calendar day, "yyyy-mm-dd"
  bool billable = false;
  std::optional<std::string> description{};
  std::string category{};  // the payroll category

  friend bool operator==(const ManualEntryInput&, const ManualEntryInput&) = default;
};

// The finish form's changes to an open entry. Client, service and description each have three
// states: untouched (no value, flag false), cleared (flag true, whatever the value) and set (a
// value, flag false). `billable` is untouched when absent.
struct TimeEntryPatchInput {
  std::optional<std::string> account_id{};
  bool clear_account = false;
  std::optional<std::string> service_id{};
  bool clear_service = false;
  std::optional<bool> billable{};
  std::optional<std::string> description{};
  bool clear_description = false;

  friend bool operator==(const TimeEntryPatchInput&, const TimeEntryPatchInput&) = default;
};

}  // namespace tq

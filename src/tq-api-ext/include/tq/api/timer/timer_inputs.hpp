#pragma once

// What the host hands the timer endpoints: the fields of a timer started from its form, a
// manual entry, and the finish form's patch of an open entry. Nothing is checked here: the
// service refuses what it cannot book.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

namespace tq::api {

// The commands on an open timer; the service decides what each does to a timer in its state.
enum class TimerCommand { pause, resume, stop };

// An absent value is left out of the start.
struct TimerStartFields {
  std::optional<std::string> account_id{};
  std::optional<std::string> service_id{};
  std::optional<std::string> description{};  // trimmed; left out when blank
  std::optional<std::string> category{};  // left out, the service derives it
  std::optional<bool> billable{};
};

struct ManualEntry {
  std::optional<std::string> account_id{};
  std::optional<std::string> service_id{};
  std::int64_t duration_seconds = 0;
  std::string date{};  // the firm's calendar day, "yyyy-mm-dd"
  bool billable = false;
  std::optional<std::string> description{};  // untrimmed; empty text stays empty text
  std::string category{};
};

// One nullable field of an open entry in the finish form: left as it is, emptied, or set.
struct Untouched {
  friend bool operator==(const Untouched&, const Untouched&) = default;
};
struct Cleared {
  friend bool operator==(const Cleared&, const Cleared&) = default;
};
using FieldChange = std::variant<Untouched, Cleared, std::string>;

// The form's value and its clear flag as one change: the flag wins over a value.
FieldChange field_change(std::optional<std::string> value, bool clear);

struct TimeEntryPatch {
  FieldChange account{};
  FieldChange service{};
  FieldChange description{};
  std::optional<bool> billable{};  // false is a change like true

  bool changes_nothing() const;
  // A set field as its text, a cleared one as null, untouched ones left out; keys sorted.
  nlohmann::json body() const;
};

}  // namespace tq::api

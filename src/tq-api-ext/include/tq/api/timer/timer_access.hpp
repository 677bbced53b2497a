#pragma once

// The two read-only lookups of the timer's cards: whether a timer may start or resume from
// this Mac, and the name of a client.

#include <optional>
#include <string>

namespace tq::api {

struct TimerAccess {
  bool allowed = false;
  std::optional<std::string> reason{};
  std::optional<std::string> message{};  // the sentence to show instead of a start button

  friend bool operator==(const TimerAccess&, const TimerAccess&) = default;
};

struct AccountName {
  std::optional<std::string> display_name{};
  std::optional<std::string> name{};
};

// The display name, else the name, each only when it holds something other than white space
// and then exactly as received; none when neither does.
std::optional<std::string> chosen_name(AccountName account);

}  // namespace tq::api

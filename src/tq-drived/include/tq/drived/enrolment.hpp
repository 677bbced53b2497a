#pragma once

// The enrolment state of a core: what became of the last registration of this Mac, and the
// pacing of the registrations a core starts by itself.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "tq/api/api_error.hpp"

namespace tq::drived {

struct Enrolment {
  struct Registered {
    friend bool operator==(const Registered&, const Registered&) = default;
  };
  // The service said no with a 4xx; trying again will not help.
  struct Refused {
    std::uint16_t status = 0;
    std::optional<std::string> code;  // the service's problem code, when it sent one
    std::string message;              // its own words, or ours when it gave none
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  // No answer (the network, a 5xx, a 408 or 429): the core tries again by itself.
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };

  std::variant<Registered, Refused, Failed> outcome;

  // The message of a refusal or failure; none for Registered.
  std::optional<std::string> reason() const;

  friend bool operator==(const Enrolment&, const Enrolment&) = default;
};

// Refused for an Http error with a 4xx status other than 408 and 429, Failed for every other
// error, carrying the error's display text.
Enrolment classify_enrol_error(const api::ApiError& error);

// What a core knows of its registration. `enrolled` is true exactly when an id is known.
struct DeviceInfo {
  std::optional<std::string> device_id;
  std::optional<Enrolment> last_refusal;
  bool enrolled = false;
};

// The waits between background registrations after 0 or 1, 2, 3, and 4 or more consecutive
// failures.
using EnrolBackoffDelays = std::array<std::chrono::steady_clock::duration, 4>;
inline constexpr EnrolBackoffDelays kEnrolBackoffDelays{
    std::chrono::seconds(60), std::chrono::seconds(300), std::chrono::seconds(900), std::chrono::seconds(3600)};

struct EnrolBackoff {
  using Instant = std::chrono::steady_clock::time_point;

  std::optional<Instant> next_at;  // the earliest start of the next background registration
  std::uint32_t failures = 0;      // consecutive failed registrations

  // One more failure, and the next attempt that many failures later.
  void record_failure(Instant now, const EnrolBackoffDelays& delays);
  // Reserves the slot of the attempt about to start: the next one no earlier than the delay
  // the current failure count gives.
  void claim(Instant now, const EnrolBackoffDelays& delays);
  std::chrono::steady_clock::duration delay(const EnrolBackoffDelays& delays) const;
};

}  // namespace tq::drived

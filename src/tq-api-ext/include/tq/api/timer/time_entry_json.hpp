#pragma once

// The JSON keys of the timer replies. Keys not declared are skipped; a declared key given
// twice, of another type, or null where it is required fails the whole reply, lists included.

#include <type_traits>

#include "tq/api/timer/time_entry.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api {

inline auto json_fields(std::type_identity<TimeEntry>) {
  using R = TimeEntry;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("state", &R::state)
      .required("durationSeconds", &R::duration_seconds)
      .optional("startedAt", &R::started_at)
      .optional("accountId", &R::account_id)
      .optional("description", &R::description)
      .optional("serviceId", &R::service_id)
      .optional("billable", &R::billable)
      .optional("category", &R::category);
}

inline auto json_fields(std::type_identity<CurrentTimer>) {
  return base::JsonFields<CurrentTimer>().optional("timer", &CurrentTimer::timer);
}

// A missing list is an empty one; a null one fails.
inline auto json_fields(std::type_identity<ActiveTimers>) {
  return base::JsonFields<ActiveTimers>().defaulted("timers", &ActiveTimers::timers);
}

}  // namespace tq::api

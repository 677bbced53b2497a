#pragma once

// The core's timer records as the host receives them, field by field.

#include "tq/api/timer/time_entry.hpp"
#include "tq/timer_records.hpp"

namespace tq::detail {

TimerResult timer_result(api::TimerState state);
TimerEntryResult timer_entry_result(api::TimerEntry entry);

}  // namespace tq::detail

#pragma once

// The realtime supervisor's log target, which the host's logs have always named "tq_ffi".

#include "tq/base/log.hpp"

namespace tq::drived {

const base::Logger& realtime_log();

}  // namespace tq::drived

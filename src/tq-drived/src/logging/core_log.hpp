#pragma once

// The log target of the core's own events, "tq_drived::core".

#include "tq/base/log.hpp"

namespace tq::drived {

const base::Logger& core_log();

}  // namespace tq::drived

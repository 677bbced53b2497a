#pragma once

// The log target of the Drive sync engine's events, "tq_drived::sync".

#include "tq/base/log.hpp"

namespace tq::drived {

const base::Logger& sync_log();

}  // namespace tq::drived

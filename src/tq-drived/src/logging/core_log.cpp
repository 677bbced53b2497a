/*
 * Builds the logger on first use and returns that one afterwards.
 */
#include "logging/core_log.hpp"

namespace tq::drived {

const base::Logger& core_log() {
  static const base::Logger logger("tq_drived::core");
  return logger;
}

}  // namespace tq::drived

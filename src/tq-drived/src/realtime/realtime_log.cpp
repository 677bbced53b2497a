/*
 * Creates one logger on the first call and returns it ever after.
 */
#include "realtime/realtime_log.hpp"

namespace tq::drived {

const base::Logger& realtime_log() {
  static const base::Logger logger("tq_ffi");
  return logger;
}

}  // namespace tq::drived

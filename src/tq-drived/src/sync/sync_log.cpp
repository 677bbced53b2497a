#include "sync/sync_log.hpp"

namespace tq::drived {

const base::Logger& sync_log() {
  static const base::Logger logger("tq_drived::sync");
  return logger;
}

}  // namespace tq::drived

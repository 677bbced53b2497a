/*
 * Hands its callers one shared logger, built on first use, and words the warning about a left-out
 * client.
 */
#include "sync/sync_log.hpp"

namespace tq::drived {

const base::Logger& sync_log() {
  static const base::Logger logger("tq_drived::sync");
  return logger;
}

void log_client_id_taken(const std::string& client) {
  sync_log().warn("a listed client's id is held by an item of the Drive \u2014 leaving the client out",
                  {{"account", client}});
}

}  // namespace tq::drived

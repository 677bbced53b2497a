#pragma once

// The log target of the Drive sync engine's events, "tq_drived::sync".

#include <string>

#include "tq/base/log.hpp"

namespace tq::drived {

const base::Logger& sync_log();

// The WARN event of a listed client whose id an item of the projection holds: the client is left
// out rather than filed inside another client's tree.
void log_client_id_taken(const std::string& client);

}  // namespace tq::drived

#pragma once

#include <string>

#include "tq/export.hpp"

namespace tq {

// Arms file logging in `logs_dir` (a daily file "tq-core.log.yyyy-mm-dd", 14 kept), standard
// error logging, and crash reporting when TQ_SENTRY_DSN or SENTRY_DSN names an https endpoint.
// Call once at start-up, before building the core; later calls do nothing. Never fails.
TQ_EXPORT void init_logging(const std::string& logs_dir);

}  // namespace tq

#pragma once

// The level filter of every Logger, from the standard variable SPDLOG_LEVEL: comma-separated
// directives, each a level alone ("debug") or a target and a level ("tq_drived::core=debug").
// Levels: trace, debug, info, warn or warning, err or error, critical, off.

namespace tq::base {

// Applies SPDLOG_LEVEL when it is set and every directive in it is valid; otherwise every
// target logs at "info". Call at start-up, before events are emitted.
void apply_log_filter_from_env();

}  // namespace tq::base

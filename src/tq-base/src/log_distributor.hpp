#pragma once

// The one sink every Logger writes to; `install_log_outputs` attaches the real outputs to it.

#include <spdlog/sinks/dist_sink.h>

#include <memory>

namespace tq::base::detail {

std::shared_ptr<spdlog::sinks::dist_sink_mt> log_distributor();

}  // namespace tq::base::detail

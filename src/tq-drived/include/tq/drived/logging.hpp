#pragma once

// The process-wide log set-up: the level filter, a daily file in the host's logs folder written
// from a thread of its own, and standard error.

#include <filesystem>
#include <memory>
#include <optional>

#include "tq/base/non_blocking_writer.hpp"

namespace tq::drived::logging {

// Keeps the file writer alive; keep it until the process ends.
using WriterGuard = std::shared_ptr<base::NonBlockingWriter>;

// Installs the outputs of every Logger. When the folder cannot take the log file, logs to
// standard error only, says so there once, and answers no guard. Installing twice in a process
// leaves the first outputs in place.
std::optional<WriterGuard> init(const std::filesystem::path& logs_dir);

}  // namespace tq::drived::logging

#pragma once

// Where the events of every Logger go: standard error, written by the emitting thread itself,
// and optionally a file written through a NonBlockingWriter. Both get the same line: the UTC
// time (RFC 3339, microseconds), the level, the target, the message and the fields. Only
// standard error may carry colour codes.

#include <memory>

namespace tq::base {

class NonBlockingWriter;

struct LogOutputs {
  bool stderr_colour = true;
  std::shared_ptr<NonBlockingWriter> file;  // none: standard error only
};

// Attaches `outputs` to every Logger, and to spdlog's default logger for code that logs through
// spdlog directly. The first call in a process wins: later calls change nothing and answer
// false. Any thread.
bool install_log_outputs(const LogOutputs& outputs);

}  // namespace tq::base

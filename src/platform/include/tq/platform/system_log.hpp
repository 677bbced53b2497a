#pragma once

// The system log, the stand-in for the platform's unified log: lines go to syslog and, since
// a command-line extension has no console of its own, are echoed on standard error as
// "<name>: <line>".

#include <string_view>

namespace tq::platform {

// Names this process's lines; `name` must stay valid while the process logs (a string literal
// does). Without it, lines carry the program's file name.
void open_system_log(const char* name);

// How much a line matters: a warning is a failure someone may have to look into.
enum class SystemLogLevel { notice, warning };

void system_log(std::string_view line, SystemLogLevel level = SystemLogLevel::notice);

}  // namespace tq::platform

#pragma once

// What a crash report says about the fault: the exception, the thread it ended, that thread's
// stack and the system it ran on.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tq::drived::telemetry {

struct StackFrame {
  std::uintptr_t address = 0;
  std::string function;  // empty when the symbol is not known
  std::string module;    // the executable or shared object holding the address
  std::uintptr_t module_base = 0;  // where that object is loaded
};

struct OsContext {
  std::string name;            // "Linux"
  std::string version;         // the kernel release
  std::string kernel_version;  // the kernel's build text
  std::string arch;
};

struct CrashEvent {
  std::string event_id;  // a random UUID as 32 hex digits
  std::chrono::system_clock::time_point timestamp;
  std::string exception_type;
  std::optional<std::string> exception_value;  // what() of a standard exception
  std::uint64_t thread_id = 0;
  std::string thread_name;
  std::vector<StackFrame> frames;  // outermost call first
  OsContext os;
};

// Describes the fault being handled on the calling thread: the exception that
// std::current_exception holds (none when terminate was called without one), the thread and its
// stack. Meant for a terminate handler.
CrashEvent capture_crash();

}  // namespace tq::drived::telemetry

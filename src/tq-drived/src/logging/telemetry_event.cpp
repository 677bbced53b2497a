/*
 * Gathers what can be learnt about a crash from the thread it happens on. capture_crash() fills
 * one event from the C++ runtime, the thread, the stack and the kernel, so it has to run on the
 * faulting thread while the exception is still current. A thread name, symbol or system detail
 * that cannot be had stays empty, and the rest is still reported.
 */
#include "logging/telemetry_event.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include "tq/base/uuid.hpp"

namespace tq::drived::telemetry {

namespace {

// backtrace() fills from the innermost call, so a deeper stack loses its outermost calls.
constexpr int kMaxFrames = 128;

std::string random_event_id() {
  auto id = base::new_uuid_v4();
  std::erase(id, '-');
  return id;
}

std::string demangled(const char* name) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> readable(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  // A plain C symbol such as "main" does not demangle and is returned as it is. The result is
  // copied into the string before the buffer is freed.
  return status == 0 && readable ? readable.get() : name;
}

void describe_exception(CrashEvent& event) {
  auto current = std::current_exception();
  if (!current) {
    event.exception_type = "std::terminate";
    event.exception_value = "terminate called without an active exception";
    return;
  }
  // The runtime knows the type even of exceptions outside std::exception: a thrown int is reported
  // as "int", without a value.
  const std::type_info* type = abi::__cxa_current_exception_type();
  event.exception_type = type ? demangled(type->name()) : "unknown exception";
  try {
    std::rethrow_exception(current);
  } catch (const std::exception& error) {
    event.exception_value = error.what();
  } catch (...) {
    // Not a standard exception: its type is all there is to say.
  }
}

void describe_thread(CrashEvent& event) {
  // The kernel's id of the thread, not the pthread handle.
  event.thread_id = static_cast<std::uint64_t>(::gettid());
  std::array<char, 64> name{};
  if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0) {
    event.thread_name = name.data();
  }
}

StackFrame frame_at(void* address) {
  StackFrame frame{.address = reinterpret_cast<std::uintptr_t>(address), .function = {},
                   .module = {}, .module_base = 0};
  Dl_info info{};
  if (dladdr(address, &info) != 0) {
    if (info.dli_sname) frame.function = demangled(info.dli_sname);
    if (info.dli_fname) frame.module = info.dli_fname;
    frame.module_base = reinterpret_cast<std::uintptr_t>(info.dli_fbase);
  }
  return frame;
}

std::vector<StackFrame> current_stack() {
  std::array<void*, kMaxFrames> addresses{};
  int count = ::backtrace(addresses.data(), kMaxFrames);
  std::vector<StackFrame> frames;
  // The innermost frame is this function; reports list the outermost call first.
  for (auto i = static_cast<std::size_t>(count); i > 1; --i) {
    frames.push_back(frame_at(addresses[i - 1]));
  }
  return frames;
}

OsContext current_os() {
  utsname system{};
  if (::uname(&system) != 0) return {};
  return {.name = system.sysname, .version = system.release, .kernel_version = system.version,
          .arch = system.machine};
}

}  // namespace

CrashEvent capture_crash() {
  CrashEvent event;
  event.event_id = random_event_id();
  event.timestamp = std::chrono::system_clock::now();
  describe_exception(event);
  describe_thread(event);
  event.frames = current_stack();
  event.os = current_os();
  return event;
}

}  // namespace tq::drived::telemetry

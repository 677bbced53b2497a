#include "tq/drived/telemetry.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string_view>

#include "logging/telemetry_envelope.hpp"
#include "logging/telemetry_event.hpp"
#include "logging/telemetry_reporter.hpp"
#include "tq/base/ascii_text.hpp"
#include "tq/base/log.hpp"
#include "tq/base/version.hpp"

namespace tq::drived::telemetry {

namespace {

constexpr std::string_view kServerName = "tq-core-desktop";
// How long a faulting thread waits for its report before the process ends regardless.
constexpr std::chrono::milliseconds kCrashSendTimeout{5'000};

const base::Logger& log() {
  static const base::Logger logger("tq_drived::telemetry");
  return logger;
}

std::optional<std::string> non_blank_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || base::trim_ascii(value).empty()) return std::nullopt;
  return std::string(base::trim_ascii(value));
}

// Held by the first faulting thread until the process ends, so that a second one waits
// instead of ending the process before the first report is out.
std::mutex crash_lock;
// Leaked on purpose: a fault during exit must still find it. Guarded by crash_lock.
auto* const armed_reporter = new std::shared_ptr<Reporter>();
std::terminate_handler previous_handler = nullptr;
thread_local bool handling_fault = false;

void report_current_fault() {
  crash_lock.lock();  // never released: the process ends after this report
  if (!*armed_reporter) return;
  auto& reporter = **armed_reporter;
  auto event = capture_crash();
  auto envelope =
      envelope_for(event, reporter.dsn(), reporter.options(), std::chrono::system_clock::now());
  reporter.send(std::move(envelope), kCrashSendTimeout);
}

[[noreturn]] void report_and_terminate() {
  if (!handling_fault) {
    handling_fault = true;
    try {
      report_current_fault();
    } catch (...) {
      // Nothing more can be reported; ending the process is all that is left.
    }
  }
  if (previous_handler) previous_handler();
  std::abort();
}

void arm(std::shared_ptr<Reporter> reporter) {
  {
    std::scoped_lock lock(crash_lock);
    *armed_reporter = std::move(reporter);
  }
  static std::once_flag hooked;
  std::call_once(hooked, [] { previous_handler = std::set_terminate(&report_and_terminate); });
}

}  // namespace

std::optional<std::string> dsn_from_env() {
  if (auto dsn = non_blank_variable("TQ_SENTRY_DSN")) return dsn;
  return non_blank_variable("SENTRY_DSN");
}

std::optional<ReporterHandle> init(std::optional<std::string> dsn) {
  if (!dsn) return std::nullopt;
  auto parsed = parse_dsn(base::trim_ascii(*dsn));
  if (!parsed || parsed->scheme != "https") {
    log().warn("crash reporting stays off: the configured DSN is not a usable https DSN");
    return std::nullopt;
  }
  auto reporter = std::make_shared<Reporter>(
      std::move(*parsed), ReportOptions{.release = std::string(base::kCoreVersion),
                                        .server_name = std::string(kServerName)});
  arm(reporter);
  return reporter;
}

}  // namespace tq::drived::telemetry

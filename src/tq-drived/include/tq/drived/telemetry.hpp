#pragma once

// Crash reporting: an exception that reaches std::terminate on any thread is sent as a report to
// the configured endpoint (the Sentry protocol over https) before the process ends. The core
// sends no other report.

#include <memory>
#include <optional>
#include <string>

namespace tq::drived::telemetry {

class Reporter;

// Present while crash reporting is armed; it stays armed for the life of the process.
using ReporterHandle = std::shared_ptr<Reporter>;

// TQ_SENTRY_DSN, else SENTRY_DSN, with white space trimmed from both ends; none when both are
// unset or blank.
std::optional<std::string> dsn_from_env();

// Arms crash reporting to the endpoint of `dsn`. No DSN: stays off without a word. A DSN that is
// not a usable https DSN: one WARN line, and off. A later call with another DSN sends reports
// there instead.
std::optional<ReporterHandle> init(std::optional<std::string> dsn);

}  // namespace tq::drived::telemetry

#pragma once

// A crash report in the Sentry protocol's envelope form: a header line, an item header line of
// type "event" and the event's JSON, each ended by a newline.

#include <chrono>
#include <string>

#include "logging/telemetry_event.hpp"
#include "logging/telemetry_dsn.hpp"

namespace tq::drived::telemetry {

struct ReportOptions {
  std::string release;
  std::string server_name;
};

std::string envelope_for(const CrashEvent& event, const Dsn& dsn, const ReportOptions& options,
                         std::chrono::system_clock::time_point sent_at);

}  // namespace tq::drived::telemetry

#pragma once

// The device name and system version a registration reports. Both run a short command
// synchronously on the calling thread and fall back to the environment or a fixed text, so
// that a registration never lacks them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tq::drived {

// The value of an environment variable, none when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The output of "hostname", else the environment's HOSTNAME or COMPUTERNAME, else
// "unknown-host", followed by " (user)" when USER (or USERNAME) names one.
std::string host_name();
// The same from the command's raw output (none when it could not run) and an environment.
std::string host_name_from(const std::optional<std::string>& hostname_output, const EnvironmentLookup& environment);

// The output of "sw_vers -productVersion", else "macos" (the service reads that value).
std::string os_version();
std::string os_version_from(const std::optional<std::string>& sw_vers_output);

}  // namespace tq::drived

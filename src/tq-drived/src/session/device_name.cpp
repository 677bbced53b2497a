/*
 * Works out a device name and a system version by cleaning a command's output and falling back
 * step by step when it is missing or blank. The rules sit in functions that take the raw output
 * and the environment as arguments, so they can run without starting a process; two thin wrappers
 * feed them the real ones.
 */
#include "session/device_name.hpp"

#include <cstdlib>
#include <vector>

#include "tq/base/ascii_text.hpp"
#include "tq/base/command_output.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::drived {

namespace {

std::optional<std::string> output_of(std::vector<std::string> command) {
  auto output = base::command_output(command);
  if (!output) return std::nullopt;
  return std::move(*output);
}

std::optional<std::string> from_process_environment(std::string_view name) {
  // The view need not end in a null character, so it is copied into a string first. A variable set
  // to nothing gives an empty string, not none.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

// The command's output without white space around it and without any trailing ".local".
std::string bare_host_name(const std::string& output) {
  const std::string decoded = base::decode_utf8_lossy(output);
  // Trimmed before the suffix test, because the newline after the command's output would hide
  // ".local": "studio.local\n" becomes "studio".
  std::string_view rest = base::trim_ascii(decoded);
  constexpr std::string_view kLocal = ".local";
  while (rest.ends_with(kLocal)) rest.remove_suffix(kLocal.size());
  return std::string(base::trim_ascii(rest));
}

std::string machine_name(const std::optional<std::string>& hostname_output, const EnvironmentLookup& environment) {
  if (hostname_output) {
    // Output that is blank or just ".local" leaves an empty name and falls through to the
    // environment.
    if (auto name = bare_host_name(*hostname_output); !name.empty()) return name;
  }
  auto variable = environment("HOSTNAME");
  // Asked only when HOSTNAME is not set at all; one that is set but blank leads to "unknown-host".
  if (!variable) variable = environment("COMPUTERNAME");
  if (!variable || base::trim_ascii(*variable).empty()) return "unknown-host";
  // Returned as it stands: the trimming and the removal of ".local" apply to command output only.
  return std::move(*variable);
}

}  // namespace

std::string host_name_from(const std::optional<std::string>& hostname_output, const EnvironmentLookup& environment) {
  std::string name = machine_name(hostname_output, environment);
  auto user = environment("USER");
  if (!user) user = environment("USERNAME");
  // A blank user adds nothing; otherwise "studio" and "user1" give "studio (user1)".
  if (!user || base::trim_ascii(*user).empty()) return name;
  return name + " (" + *user + ")";
}

std::string host_name() { return host_name_from(output_of({"hostname"}), from_process_environment); }

std::string os_version_from(const std::optional<std::string>& sw_vers_output) {
  if (!sw_vers_output) return "macos";
  const std::string decoded = base::decode_utf8_lossy(*sw_vers_output);
  std::string version(base::trim_ascii(decoded));
  // Blank output is treated like a command that could not run.
  return version.empty() ? "macos" : version;
}

std::string os_version() { return os_version_from(output_of({"sw_vers", "-productVersion"})); }

}  // namespace tq::drived

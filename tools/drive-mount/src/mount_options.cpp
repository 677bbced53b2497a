/*
 * Turns the command line into MountOptions in one pass from left to right, stopping at the first
 * argument it has to refuse. Errors come back as text for the caller to print; nothing is written
 * here. Whether a mount point was given can be told only after the pass, because options may stand
 * on either side of it.
 */
#include "mount_options.hpp"

#include <charconv>

namespace zarvel::drive_mount {

// The header's extern declaration gives this constant external linkage. The defaults of 30 seconds
// in the text repeat the initialisers in MountOptions, so change both together.
const char* const usage =
    "Usage: zarvel-drive-mount [--data-home DIR] [--interval SECONDS] MOUNTPOINT\n"
    "\n"
    "Shows the Zarvel Drive of the signed-in staff member as a folder at MOUNTPOINT, which\n"
    "must be an empty folder. Documents are downloaded when they are opened; files and folders\n"
    "made, changed, renamed or deleted there go to the firm's service.\n"
    "\n"
    "  --data-home DIR     the user data folder that holds the desktop app's shared settings\n"
    "                      and data (default: $XDG_DATA_HOME, else ~/.local/share)\n"
    "  --interval SECONDS  how often the service's changes are fetched (default: 30)\n"
    "  --unmount-wait SECONDS\n"
    "                      how long SIGINT or SIGTERM waits for files being sent (default: 30)\n"
    "  --help              shows this text\n"
    "\n"
    "Runs until it gets SIGINT or SIGTERM, then waits for the files being sent (at most\n"
    "--unmount-wait), unmounts and exits 0: a file not sent by then stays pending, a download\n"
    "still running is dropped, and the output names each. SIGUSR1 fetches the service's\n"
    "changes at once, as the desktop app asks when it hears of a change. A mount left by a\n"
    "host that was killed is cleared at the next start.\n"
    "\n"
    "A file written there that the service has not taken yet stays in the \"pending\" folder\n"
    "of the Drive's replica under the user data folder (file-provider/DOMAIN/pending), is\n"
    "listed at its place, and is sent again, also after the next start, until the service\n"
    "takes it. One the service refuses for good stays there too, as do the bytes of a file\n"
    "still open for writing when the Drive was unmounted (\"not closed\": never sent, as they\n"
    "may be half a save) and bytes found there without a record (\"recovered\"). Files the\n"
    "Drive keeps local (such as *.tmp) are kept there as well and listed at their place. The\n"
    "output names each such file when it was not sent, when the program starts and when it\n"
    "stops.\n";

namespace {

// Accepts plain decimal digits for 1 to 86400, the seconds in a day. For "30s" the parse stops at
// the "s", so end is not the end of the text and the value is refused; an empty text or an
// overflowing number sets error.
std::optional<std::chrono::seconds> seconds_of(const std::string& text) {
  long long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > 86400) return std::nullopt;
  return std::chrono::seconds(value);
}

}  // namespace

std::expected<MountOptions, std::string> parse_mount_options(const std::vector<std::string>& arguments) {
  MountOptions options;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    const auto& argument = arguments[at];
    if (argument == "--help" || argument == "-h") {
      // Help wins over whatever follows and needs no mount point, but an error in an earlier
      // argument has already been returned.
      options.help = true;
      return options;
    }
    const bool takes_value = argument == "--data-home" || argument == "--interval" || argument == "--unmount-wait";
    // This check makes the ++at in the branches below safe. The next argument is taken as the
    // value whatever it looks like, so "--data-home --help" names a folder called "--help".
    if (takes_value && at + 1 == arguments.size()) return std::unexpected(argument + " needs a value");
    if (argument == "--data-home") {
      // An absolute path keeps its meaning if the working directory changes later. A repeated
      // option replaces the earlier value.
      options.data_home = std::filesystem::absolute(arguments[++at]);
    } else if (argument == "--interval") {
      const auto interval = seconds_of(arguments[++at]);
      if (!interval) return std::unexpected("--interval takes a whole number of seconds from 1 to 86400");
      options.change_interval = *interval;
    } else if (argument == "--unmount-wait") {
      const auto wait = seconds_of(arguments[++at]);
      if (!wait) return std::unexpected("--unmount-wait takes a whole number of seconds from 1 to 86400");
      options.unmount_wait = *wait;
    } else if (argument.starts_with("-")) {
      // A mount point that starts with a hyphen also ends up here; it can be given as "./-name".
      return std::unexpected("unknown option " + argument);
    } else if (!options.mount_point.empty()) {
      return std::unexpected("only one mount point may be given");
    } else {
      options.mount_point = std::filesystem::absolute(argument);
    }
  }
  if (options.mount_point.empty()) return std::unexpected("no mount point given");
  return options;
}

}  // namespace zarvel::drive_mount

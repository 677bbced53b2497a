#pragma once

// Copying the printed PDF into the helper's spool under a unique name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zarvel::printdrop {

// The user's Application Support folder followed by the desktop app's bundle identifier: the
// folder of the helper's spool and of the app's socket. None when the user has no home folder.
std::optional<std::filesystem::path> helper_base_folder();

// "<time>-<random>-<title>.pdf": the time in microseconds since 1970 zero-padded to at least
// 13 digits, the random number as 4 lower-case hex digits, and the sanitised title.
std::string spooled_name(std::int64_t time_microseconds, std::uint32_t random, const std::string& title);

// Creates `spool_folder` (a failure shows in the copy instead) and spools `pdf_path` into it
// under the ".part" rule as spooled_name(...), mode 0600. On failure writes "spool copy failed"
// with the reason to standard error and answers none, leaving any ".part" file where it is.
std::optional<std::string> spool_printed_pdf(const std::string& pdf_path, const std::string& title,
                                             const std::filesystem::path& spool_folder, std::int64_t time_microseconds,
                                             std::uint32_t random);

// spool_printed_pdf into the helper's spool folder, with the current time and a random number
// below 0xffff.
std::optional<std::string> spool_pdf(const std::string& pdf_path, const std::string& title);

}  // namespace zarvel::printdrop

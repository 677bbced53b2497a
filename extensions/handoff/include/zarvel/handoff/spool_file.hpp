#pragma once

// Putting a file into a spool folder under the ".part" rule: the bytes land under the final
// name followed by ".part", and only a complete copy is moved to its final name. A spooled name
// without the suffix is therefore always a complete file.

#include <expected>
#include <filesystem>
#include <system_error>

namespace zarvel::handoff {

// Creates `folder` and its missing parents with mode 0700; an existing folder is left as it is.
std::expected<void, std::error_code> create_spool_folder(const std::filesystem::path& folder);

// `final_path` followed by ".part".
std::filesystem::path part_path(const std::filesystem::path& final_path);

// Removes any file at part_path(final_path) (a failure to remove it is ignored), copies the
// regular file `source` there into a new file created with mode 0600 before any byte is
// written, then moves it to `final_path`, never replacing a file already there. On failure the
// ".part" file may remain; what happens to it is the caller's decision.
std::expected<void, std::error_code> spool_file(const std::filesystem::path& source,
                                                const std::filesystem::path& final_path);

}  // namespace zarvel::handoff

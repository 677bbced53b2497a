#pragma once

// File-system helpers with the permissions a home folder needs: what the core creates is
// private to the user.

#include <expected>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace tq::base {

// Creates `folder` and its missing parents with mode 0700; an existing folder is left as it is.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& folder);

// Replaces `file` with `bytes` so that a reader in another process sees the old content or the
// new, never a part: the bytes go to a new temporary file beside it (mode 0600), reach the disk,
// and the temporary file is renamed over `file`. The folder must exist. On failure the
// temporary file is removed and `file` is as it was.
std::expected<void, std::error_code> write_private_file_atomically(const std::filesystem::path& file,
                                                                   std::string_view bytes);

}  // namespace tq::base

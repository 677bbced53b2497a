#pragma once

// File-system helpers with the permissions a home folder needs: what the core creates is
// private to the user.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace tq::base {

// Creates `folder` and its missing parents with mode 0700; an existing folder, and the empty
// path (the current folder), are left as they are.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& folder);

// Replaces `file` with `bytes` so that a reader in another process sees the old content or the
// new, never a part: the bytes go to a new temporary file beside it (mode 0600), reach the disk,
// and the temporary file is renamed over `file`. The folder must exist. On failure the
// temporary file is removed and `file` is as it was.
std::expected<void, std::error_code> write_private_file_atomically(const std::filesystem::path& file,
                                                                   std::string_view bytes);

// Opens `file` for reading only when it is a regular file, without ever waiting: a FIFO or a
// device in its place must not hold the caller until some writer comes. Answers the descriptor
// (blocking again, the caller closes it); a folder fails with EISDIR, any other kind that is
// not a regular file with ENOTSUP ("not a regular file").
std::expected<int, std::error_code> open_regular_file(const std::filesystem::path& file);

// The whole of a small state file the core keeps, read as open_regular_file opens it; a file
// longer than `max_bytes` fails with EFBIG.
std::expected<std::string, std::error_code> read_small_file(const std::filesystem::path& file,
                                                            std::size_t max_bytes = 1 << 20);

}  // namespace tq::base

#pragma once

// File-system helpers with the permissions a home folder needs: what the core creates is
// private to the user.

#include <expected>
#include <filesystem>
#include <system_error>

namespace tq::base {

// Creates `folder` and its missing parents with mode 0700; an existing folder is left as it is.
std::expected<void, std::error_code> create_private_directories(const std::filesystem::path& folder);

}  // namespace tq::base

#pragma once

// "identity.json" in the data directory: the signed-in staff member's name and e-mail, shared
// with the other process that uses the same data directory.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace tq::api {

inline constexpr std::string_view kIdentityFileName = "identity.json";

struct StoredIdentity {
  std::optional<std::string> staff_name;
  std::optional<std::string> email;

  friend bool operator==(const StoredIdentity&, const StoredIdentity&) = default;
};

// None when the file is missing, unreadable or does not read as a StoredIdentity.
std::optional<StoredIdentity> read_identity_file(const std::filesystem::path& data_dir);

// Replaces the file whole, through a temporary file renamed into place (mode 0600): compact
// JSON with "email" then "staff_name", each a string or null.
std::expected<void, std::error_code> write_identity_file(const std::filesystem::path& data_dir,
                                                         const StoredIdentity& identity);

// Removes the file; a missing file is no failure and nothing is reported.
void remove_identity_file(const std::filesystem::path& data_dir);

}  // namespace tq::api

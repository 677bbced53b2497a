#pragma once

// The command line of zarvel-drive-mount.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zarvel::drive_mount {

struct MountOptions {
  std::filesystem::path mount_point;
  // The user data folder to use instead of the user's own.
  std::optional<std::filesystem::path> data_home;
  std::chrono::seconds change_interval{30};
  // How long stopping waits for the files being sent.
  std::chrono::seconds unmount_wait{30};
  bool help = false;
};

extern const char* const usage;

// The options, or the reason they are refused.
std::expected<MountOptions, std::string> parse_mount_options(const std::vector<std::string>& arguments);

}  // namespace zarvel::drive_mount

#pragma once

// The hand-off contract with the desktop app: a sender copies files into a spool folder and
// announces them with one line on the local socket beside it. The app drains the spool; a file
// belongs to the app from the moment it has its final name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zarvel::handoff {

inline constexpr std::string_view spool_dir_name = "print-spool";
inline constexpr std::string_view socket_name = "tqcore.sock";
// Suffix of a file that is still being copied; a spooled name without it is a complete file.
inline constexpr std::string_view part_suffix = ".part";
// Most files one share may hand over.
inline constexpr std::int64_t max_files = 50;
// Longest file name the spool's file system takes, in bytes.
inline constexpr std::size_t max_file_name_bytes = 255;

// The app group's shared container; none when this user has no such container, which the share
// extension reports as not set up.
std::optional<std::filesystem::path> group_container();
std::filesystem::path spool_dir(const std::filesystem::path& group_container);
std::string socket_path(const std::filesystem::path& group_container);

// True exactly when a share of `count` files may be handed over (1 to max_files).
bool accepts(std::int64_t count);
// The sentence that refuses a share of `count` files; none when the count is accepted, and for
// a negative count.
std::optional<std::string> refusal_message(std::int64_t count);

}  // namespace zarvel::handoff

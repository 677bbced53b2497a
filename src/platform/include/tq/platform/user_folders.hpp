#pragma once

// Where the user's folders are on this desktop. The Linux stand-in for the system's folder
// lookups: the per-user data folder of the XDG base-directory rules plays the part of the
// Application Support folder, and app-group containers live beneath it.

#include <filesystem>
#include <optional>
#include <string_view>

namespace tq::platform {

// `HOME` when it is an absolute path, else the home folder of the user's account entry; none
// when neither is known.
std::optional<std::filesystem::path> home_folder();

// `XDG_DATA_HOME` when it is an absolute path, else the home folder followed by ".local/share".
std::optional<std::filesystem::path> user_data_folder();

// The user's Application Support folder: the user data folder.
std::optional<std::filesystem::path> application_support_folder();

// The shared container of the app group `group`: "group-containers/<group>" in the user data
// folder. The desktop app creates it when it is installed for this user, so a missing folder
// means this user is not entitled to the group and the answer is none. Never creates anything.
std::optional<std::filesystem::path> app_group_container(std::string_view group);

}  // namespace tq::platform

/*
 * Finds per-user folders from environment variables, then from the account database, giving
 * nullopt when neither yields an absolute path. The group container builds on the data folder,
 * which falls back to the home folder. No folder is created here.
 */
#include "tq/platform/user_folders.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace tq::platform {

namespace fs = std::filesystem;

namespace {

// An empty or relative value counts as unset, as it would otherwise depend on the current
// directory.
std::optional<fs::path> absolute_path_from_environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

std::optional<fs::path> account_home_folder() {
  long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(suggested > 0 ? static_cast<std::size_t>(suggested) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // An absent account can return 0 with found null, so both are tested; pw_dir points into buffer
  // and is copied before that goes.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  if (found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
  return fs::path(found->pw_dir);
}

}  // namespace

std::optional<fs::path> home_folder() {
  if (auto home = absolute_path_from_environment("HOME")) return home;
  return account_home_folder();
}

std::optional<fs::path> user_data_folder() {
  if (auto data = absolute_path_from_environment("XDG_DATA_HOME")) return data;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home / ".local" / "share";
}

std::optional<fs::path> application_support_folder() { return user_data_folder(); }

std::optional<fs::path> app_group_container(std::string_view group) {
  auto data = user_data_folder();
  if (!data || group.empty()) return std::nullopt;
  auto container = *data / "group-containers" / fs::path(group);
  std::error_code error;
  // With the error_code overload, a failed lookup reads as false instead of throwing.
  if (!fs::is_directory(container, error)) return std::nullopt;
  return container;
}

}  // namespace tq::platform

/*
 * Starts gtk-launch, looked up through PATH, with the app identifier as its single argument, and
 * blocks until that helper process has ended.
 */
#include "tq/platform/app_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

extern char** environ;

namespace tq::platform {

std::expected<void, std::error_code> launch_app_in_background(const std::string& app_identifier) {
  std::string launcher = "gtk-launch";
  std::string identifier = app_identifier;
  char* arguments[] = {launcher.data(), identifier.data(), nullptr};
  pid_t child = 0;
  if (int error = posix_spawnp(&child, launcher.c_str(), nullptr, nullptr, arguments, environ); error != 0) {
    return std::unexpected(std::error_code(error, std::generic_category()));
  }
  int status = 0;
  // A signal can interrupt the wait with EINTR, so it is repeated. Waiting also reaps the child,
  // which would otherwise stay behind as a zombie.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(std::error_code(errno, std::generic_category()));
  }
  return {};
}

}  // namespace tq::platform

#include "detach_mount.hpp"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "tq/platform/file_provider/fuse_host.hpp"

extern char** environ;

namespace tq::platform::file_provider {

namespace fuse {

namespace {

bool run_fusermount(const std::filesystem::path& folder) {
  std::string program = "fusermount3";
  std::string unmount = "-u";
  std::string lazily = "-z";
  std::string quietly = "-q";
  std::string path = folder.string();
  char* argv[] = {program.data(), unmount.data(), lazily.data(), quietly.data(), path.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ) != 0) return false;
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool detach_mount(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return run_fusermount(folder);
  if (::umount2(folder.c_str(), 0) == 0) return true;
  if (errno != EBUSY) return false;
  // A program still inside the mount keeps it busy for as long as it likes: forcing aborts the
  // connection (every waiting call fails and the host's workers end), detaching then takes
  // the mount out of the tree.
  ::umount2(folder.c_str(), MNT_FORCE);
  return ::umount2(folder.c_str(), MNT_DETACH) == 0 || errno == EINVAL;
}

}  // namespace fuse

bool clear_stale_mount(const std::filesystem::path& folder) {
  // A FUSE mount whose host died answers every call the kernel passes on with "not
  // connected"; statfs always reaches the host, where a stat may be answered from the
  // kernel's cache.
  struct statvfs space {};
  if (::statvfs(folder.c_str(), &space) == 0 || errno != ENOTCONN) return true;
  return fuse::detach_mount(folder) && ::statvfs(folder.c_str(), &space) == 0;
}

}  // namespace tq::platform::file_provider

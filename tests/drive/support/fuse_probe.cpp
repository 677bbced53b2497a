#define FUSE_USE_VERSION 35
#include "support/fuse_probe.hpp"

#include <fuse_lowlevel.h>
#include <sys/wait.h>
#include <unistd.h>

#include <tq/testing/temp_folder.hpp>

namespace zarvel::drive::testing {

namespace {

// A session of a file system that answers nothing.
fuse_session* silent_session() {
  char program[] = "fuse-probe";
  char* argv[] = {program, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  const fuse_lowlevel_ops operations{};
  fuse_session* session = fuse_session_new(&args, &operations, sizeof(operations), nullptr);
  // The session keeps copies of what it parsed.
  fuse_opt_free_args(&args);
  return session;
}

// Mounts a file system that answers nothing and unmounts it at once.
std::optional<std::string> probe() {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) return "FUSE is not available here: /dev/fuse cannot be opened";
  tq::testing::TempFolder folder;
  fuse_session* session = silent_session();
  if (session == nullptr) return "FUSE is not available here: libfuse cannot start a session";
  const bool mounted = fuse_session_mount(session, folder.path().c_str()) == 0;
  if (mounted) fuse_session_unmount(session);
  fuse_session_destroy(session);
  if (!mounted) return "FUSE is not available here: the kernel refused to mount a FUSE file system";
  return std::nullopt;
}

}  // namespace

const std::optional<std::string>& why_fuse_cannot_mount() {
  static const std::optional<std::string> reason = probe();
  return reason;
}

bool leave_stale_mount(const std::filesystem::path& folder) {
  // A process of its own mounts and ends without unmounting: its end closes the connection.
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    fuse_session* session = silent_session();
    ::_exit(session != nullptr && fuse_session_mount(session, folder.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zarvel::drive::testing

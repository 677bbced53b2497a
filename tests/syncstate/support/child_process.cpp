/*
 * Forks a child that runs a callback and ends with its result as exit status, and waits for a
 * child, folding death by signal into the same int.
 */
#include "child_process.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace tq::syncstate::testing {

pid_t start_child(const std::function<int()>& body) {
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) _exit(body());
  return child;
}

int wait_child(pid_t child) {
  int status = 0;
  // A signal handled in the parent can interrupt the wait while the child still runs; EINTR
  // therefore means wait again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // A child ended by SIGKILL, signal 9, answers 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

}  // namespace tq::syncstate::testing

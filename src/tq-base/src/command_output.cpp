/*
 * Runs a program and returns what it writes to standard output. command_output makes a pipe, has
 * the spawn actions put its write end in the program's standard output, then drains the read end
 * until end of file and reaps the child. The exit status plays no part in the result.
 */
#include "tq/base/command_output.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "spawn.hpp"

namespace tq::base {

namespace {

std::error_code errno_code() { return std::error_code(errno, std::generic_category()); }

class Pipe {
 public:
  std::expected<void, std::error_code> open() {
    // pipe2 sets close-on-exec as the pipe is made, so a program started meanwhile by another
    // thread cannot inherit the write end and hold off end of file.
    if (pipe2(ends_.data(), O_CLOEXEC) != 0) return std::unexpected(errno_code());
    return {};
  }
  ~Pipe() {
    close_write_end();
    if (ends_[0] >= 0) ::close(ends_[0]);
  }
  Pipe() = default;
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int read_end() const { return ends_[0]; }
  int write_end() const { return ends_[1]; }
  void close_write_end() {
    if (ends_[1] >= 0) ::close(ends_[1]);
    // The -1 marks the end as closed, so the destructor does not close a number that may by then
    // belong to another file.
    ends_[1] = -1;
  }

 private:
  std::array<int, 2> ends_{-1, -1};
};

// Standard input and error on /dev/null, standard output into the pipe. dup2 clears the
// close-on-exec flag of the copy, so only the copy reaches the program.
std::expected<void, std::error_code> redirect(SpawnActions& actions, const Pipe& pipe) {
  // These calls return the error number instead of setting errno; the first failure skips the rest
  // and is the one reported.
  int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (error == 0) error = posix_spawn_file_actions_adddup2(actions.get(), pipe.write_end(), STDOUT_FILENO);
  if (error != 0) return std::unexpected(std::error_code(error, std::generic_category()));
  return {};
}

std::string read_to_end(int fd) {
  std::string output;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t count = ::read(fd, buffer.data(), buffer.size());
    if (count > 0) {
      output.append(buffer.data(), static_cast<std::size_t>(count));
    } else if (count == 0 || errno != EINTR) {
      return output;
    }
  }
}

}  // namespace

std::expected<std::string, std::error_code> command_output(const std::vector<std::string>& command) {
  Pipe pipe;
  if (auto opened = pipe.open(); !opened) return std::unexpected(opened.error());
  SpawnActions actions;
  if (auto redirected = redirect(actions, pipe); !redirected) return std::unexpected(redirected.error());
  const auto child = spawn_program(command, actions);
  if (!child) return std::unexpected(child.error());
  // While this process holds a write end too, the read below would never see end of file.
  pipe.close_write_end();
  std::string output = read_to_end(pipe.read_end());
  // Reaping comes after reading: a program that fills the pipe blocks until someone drains it, and
  // so would not exit.
  reap(*child);
  return output;
}

}  // namespace tq::base

/*
 * Copies a file into the spool so that its final name appears only after the copy is complete.
 * spool_file clears the ".part" name, copies between two descriptors, closes the target and only
 * then renames it. Each step hands its error_code back and a failure ends the sequence, with
 * FileCloser closing whatever is still open. The folder must exist beforehand; create_spool_folder
 * makes it.
 */
#include "zarvel/handoff/spool_file.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "zarvel/handoff/intake_error.hpp"
#include "zarvel/handoff/share_handoff.hpp"

namespace zarvel::handoff {

namespace fs = std::filesystem;

namespace {

// Call it straight after the failing call, before anything else can overwrite errno. In a return
// statement it runs before the FileCloser destructors do.
std::unexpected<std::error_code> last_error() {
  return std::unexpected(std::error_code(errno, std::generic_category()));
}

// Owns a descriptor until release() hands it on or close() gives it up. Both leave -1, which the
// destructor skips, so it is not closed twice.
class FileCloser {
 public:
  explicit FileCloser(int file) : file_(file) {}
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;
  ~FileCloser() {
    if (file_ >= 0) ::close(file_);
  }
  int release() { return std::exchange(file_, -1); }
  // Closes now, reporting what close reports: the last chance to hear of a failed write.
  std::expected<void, std::error_code> close() {
    int result = ::close(std::exchange(file_, -1));
    if (result != 0) return last_error();
    return {};
  }

 private:
  int file_;
};

// Non-blocking, so that a FIFO named as the source cannot hang the open.
std::expected<int, std::error_code> open_regular_source(const fs::path& source) {
  int file = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return last_error();
  FileCloser closer(file);
  struct stat status {};
  // Asks the open descriptor, not the path, so the answer is about the very file that will be read
  // even if the path is replaced meanwhile.
  if (::fstat(file, &status) != 0) return last_error();
  if (!S_ISREG(status.st_mode)) return std::unexpected(make_error_code(IntakeErrc::not_a_regular_file));
  return closer.release();
}

std::expected<int, std::error_code> create_private_file(const fs::path& path) {
  // O_EXCL fails when the name exists in any form, a symbolic link included, so nothing already
  // there is written to.
  int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (file < 0) return last_error();
  FileCloser closer(file);
  if (::fchmod(file, S_IRUSR | S_IWUSR) != 0) return last_error();  // the umask may have taken bits away
  return closer.release();
}

std::expected<void, std::error_code> write_all(int file, const char* bytes, std::size_t size) {
  while (size > 0) {
    auto written = ::write(file, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return last_error();
    // write may take fewer bytes than asked: if 40000 of 65536 go out, the loop carries on with
    // the other 25536.
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::expected<void, std::error_code> copy_bytes(int from, int to) {
  std::array<char, 64 * 1024> buffer{};
  while (true) {
    auto read = ::read(from, buffer.data(), buffer.size());
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) return last_error();
    if (read == 0) return {};
    if (auto written = write_all(to, buffer.data(), static_cast<std::size_t>(read)); !written) return written;
  }
}

std::expected<void, std::error_code> copy_to_new_private_file(const fs::path& source, const fs::path& target) {
  auto from = open_regular_source(source);
  if (!from) return std::unexpected(from.error());
  FileCloser source_closer(*from);
  auto to = create_private_file(target);
  if (!to) return std::unexpected(to.error());
  FileCloser target_closer(*to);
  if (auto copied = copy_bytes(*from, *to); !copied) return copied;
  // Closed by hand rather than by the destructor, so that an error from close keeps the caller
  // from renaming the file.
  return target_closer.close();
}

std::expected<void, std::error_code> move_without_replacing(const fs::path& from, const fs::path& to) {
  // The kernel refuses an existing target in the same step as the rename; a separate check
  // beforehand would leave a gap in which a file could appear.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return last_error();
  return {};
}

}  // namespace

std::expected<void, std::error_code> create_spool_folder(const fs::path& requested) {
  auto folder = requested.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/" names "a/b"
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  // Parents are made first. The recursion ends at an existing directory or, for a relative path
  // such as "a/b", at "a", which has no parent.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_spool_folder(folder.parent_path()); !parent) return parent;
  }
  if (::mkdir(folder.c_str(), S_IRWXU) == 0) {
    if (::chmod(folder.c_str(), S_IRWXU) != 0) return last_error();  // the umask may have taken bits away
    return {};
  }
  // Saves mkdir's errno before is_directory can change it.
  std::error_code made(errno, std::generic_category());
  if (made == std::errc::file_exists && fs::is_directory(folder, error)) return {};  // made meanwhile
  return std::unexpected(made);
}

fs::path part_path(const fs::path& final_path) {
  auto part = final_path;
  part += part_suffix;
  return part;
}

std::expected<void, std::error_code> spool_file(const fs::path& source, const fs::path& final_path) {
  auto part = part_path(final_path);
  std::error_code ignored;  // a file that stays makes the exclusive create below fail instead
  fs::remove(part, ignored);
  if (auto copied = copy_to_new_private_file(source, part); !copied) return copied;
  return move_without_replacing(part, final_path);
}

}  // namespace zarvel::handoff

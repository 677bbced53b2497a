/*
 * Creates private folders, replaces a file as a whole and reads small files, reporting failed
 * system calls as std::error_code values. New content goes to a temporary file beside the target,
 * which is renamed over it only after the bytes are written, flushed and closed, so opening the
 * target finds either the old content or the new. Reading goes through an opener that accepts
 * regular files only and hands its descriptor to the caller, who must close it.
 */
#include "tq/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tq/base/encoding.hpp"
#include "tq/base/random.hpp"

namespace tq::base {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// write() may take only part of the bytes, so the view shrinks until it is empty: if 4 of 10 bytes
// are taken, the next call gets the last 6.
std::expected<void, std::error_code> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// Writes, flushes and closes a new file; removes it again when any step fails.
std::expected<void, std::error_code> write_new_private_file(const fs::path& file, std::string_view bytes) {
  // O_EXCL makes an existing name fail here, before the unlink below, so a file this call did not
  // create is not removed.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(last_error());
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(last_error());
  // The descriptor is closed whatever happened before, but the first failure is the one reported.
  if (::close(fd) != 0 && written) written = std::unexpected(last_error());
  if (!written) ::unlink(file.c_str());
  return written;
}

}  // namespace

std::expected<void, std::error_code> create_private_directories(const fs::path& requested) {
  // An empty path names the current folder, which exists ("report.pdf" has the parent "").
  if (requested.empty()) return {};
  auto folder = requested.lexically_normal();
  if (!folder.has_filename()) folder = folder.parent_path();  // "a/b/" names "a/b"
  std::error_code error;
  if (fs::is_directory(folder, error)) return {};
  // With only "a" present, "a/b/c" recurses to "a/b", which creates "b", and then "c" is made
  // here. The root is its own parent, which ends the recursion.
  if (folder.has_parent_path() && folder.parent_path() != folder) {
    if (auto parent = create_private_directories(folder.parent_path()); !parent) return parent;
  }
  fs::create_directory(folder, error);
  if (error) return std::unexpected(error);
  // The umask can narrow the mode of a new folder, so it is set outright. A folder found by the
  // check above keeps its permissions.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return std::unexpected(error);
  return {};
}

std::expected<void, std::error_code> write_private_file_atomically(const fs::path& file, std::string_view bytes) {
  // A random suffix keeps two writers of the same file from sharing a temporary file.
  fs::path temporary = file;
  temporary += ".tmp-" + hex_encode(random_bytes(8));
  if (auto written = write_new_private_file(temporary, bytes); !written) return written;
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const auto error = last_error();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  return {};
}

std::expected<int, std::error_code> open_regular_file(const fs::path& file) {
  // Without O_NONBLOCK, opening a FIFO that has no writer would hang before fstat could reject it.
  // The flag is cleared again for an accepted file.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(last_error());
  struct stat status {};
  std::error_code refused;
  if (::fstat(fd, &status) != 0) {
    refused = last_error();
  } else if (S_ISDIR(status.st_mode)) {
    refused = std::make_error_code(std::errc::is_a_directory);
  } else if (!S_ISREG(status.st_mode)) {
    refused = std::make_error_code(std::errc::not_supported);
  } else if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    refused = last_error();
  }
  if (!refused) return fd;
  ::close(fd);
  return std::unexpected(refused);
}

std::expected<std::string, std::error_code> read_small_file(const fs::path& file, std::size_t max_bytes) {
  const auto fd = open_regular_file(file);
  if (!fd) return std::unexpected(fd.error());
  std::string bytes;
  std::error_code failed;
  char buffer[16 * 1024];
  while (!failed) {
    const ssize_t got = ::read(*fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      failed = last_error();
    } else if (got == 0) {
      break;
    } else if (bytes.size() + static_cast<std::size_t>(got) > max_bytes) {
      // Checked before appending: with a limit of 100 and 90 bytes held, 10 more fit and 11 fail.
      failed = std::make_error_code(std::errc::file_too_large);
    } else {
      bytes.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(*fd);
  if (failed) return std::unexpected(failed);
  return bytes;
}

}  // namespace tq::base

/*
 * Opens the bus's listening socket inside a folder that only the current user can enter. Binding
 * first creates or checks that folder, then clears a leftover socket, and only then opens, binds
 * and listens. Each refusal comes back as text for the caller.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/local/stream_protocol.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>

#include "ipc/listener_acceptor.hpp"
#include "tq/base/runtime.hpp"
#include "tq/drived/ipc_bus.hpp"

namespace tq::drived {

namespace {

namespace fs = std::filesystem;
using Refusal = std::optional<std::string>;

// Other users must not reach the socket whatever mode it is given, so its folder is the guard.
Refusal make_private_folder(const fs::path& folder) {
  std::error_code error;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), error);
  if (error) return "cannot create " + folder.parent_path().string() + ": " + error.message();
  // An existing folder is accepted here and judged by the checks below, which apply to a new one
  // as well.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + folder.string() + ": " + std::strerror(errno);
  }
  struct stat status {};
  // Does not follow a symbolic link, so a link in the folder's place is refused as not a folder.
  if (::lstat(folder.c_str(), &status) != 0) return "cannot inspect " + folder.string() + ": " + std::strerror(errno);
  if (!S_ISDIR(status.st_mode)) return folder.string() + " is not a folder";
  if (status.st_uid != ::geteuid()) return folder.string() + " belongs to another user";
  // Any group or other bit refuses the folder: 0755 leaves 055 and fails, 0700 leaves 0 and
  // passes.
  if ((status.st_mode & 077) != 0) return folder.string() + " can be entered by other users";
  return std::nullopt;
}

// Binding fails on a path that already exists, so an old socket has to go first. Anything else
// found there is left alone and reported.
Refusal remove_stale_socket(const fs::path& socket_path) {
  struct stat status {};
  if (::lstat(socket_path.c_str(), &status) != 0) return std::nullopt;
  if (!S_ISSOCK(status.st_mode)) return socket_path.string() + " exists and is not a socket";
  if (::unlink(socket_path.c_str()) != 0) return "cannot remove " + socket_path.string() + ": " + std::strerror(errno);
  return std::nullopt;
}

}  // namespace

// These members are defined here, where Acceptor is complete, as the unique_ptr needs for
// destroying it.
IpcListener::IpcListener(std::unique_ptr<Acceptor> acceptor) : acceptor_(std::move(acceptor)) {}
IpcListener::IpcListener(IpcListener&&) noexcept = default;
IpcListener& IpcListener::operator=(IpcListener&&) noexcept = default;
IpcListener::~IpcListener() = default;

std::expected<IpcListener, std::string> IpcListener::bind(const fs::path& socket_path) {
  using Protocol = asio::local::stream_protocol;
  // Made absolute so that a bare file name still has a parent folder to check.
  const fs::path absolute = fs::absolute(socket_path);
  if (auto refused = make_private_folder(absolute.parent_path())) return std::unexpected(*refused);
  if (auto refused = remove_stale_socket(absolute)) return std::unexpected(*refused);
  auto acceptor = std::make_unique<Acceptor>(Protocol::acceptor(base::Runtime::instance().executor()));
  try {
    const Protocol::endpoint endpoint(absolute.string());
    acceptor->acceptor.open(endpoint.protocol());
    acceptor->acceptor.bind(endpoint);
    // Set between bind, which creates the socket file, and listen, before which no client can
    // connect.
    fs::permissions(absolute, fs::perms::owner_read | fs::perms::owner_write);
    acceptor->acceptor.listen();
  } catch (const std::exception& failure) {
    return std::unexpected("cannot listen at " + absolute.string() + ": " + failure.what());
  }
  return IpcListener(std::move(acceptor));
}

}  // namespace tq::drived

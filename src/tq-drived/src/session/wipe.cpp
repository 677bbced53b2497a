// The kill switch after a revocation, the offline wipe, and the Drive purge they share with
// sign-out.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "parts/core_parts.hpp"
#include "logging/core_log.hpp"
#include "session/device_file.hpp"
#include "tq/api/auth/refresh_lease.hpp"
#include "tq/drived/realtime.hpp"
#include "tq/drived/session.hpp"

namespace tq::drived {

namespace {

// remove_all removes a link in the folder's place without following it.
void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Removes each file in the folder; the folder and its subfolders stay. The folder is opened
// without following a link, and its entries are removed relative to it: a link in its place
// is removed itself, since whatever it points to lies outside the data folder.
void remove_files_in(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) ::unlink(folder.c_str());
    return;
  }
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    ::close(fd);
    return;
  }
  while (const auto* entry = ::readdir(listing)) {
    struct stat status {};
    if (::fstatat(fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISDIR(status.st_mode)) continue;
    ::unlinkat(fd, entry->d_name, 0);
  }
  ::closedir(listing);
}

void log_unleased_purge(const api::ApiError& error) {
  core_log().error("device revoked: refresh lease unavailable \u2014 credentials removed without it",
                   {{"error", error.to_string()}});
}

}  // namespace

std::uint64_t Session::wipe_local_state() {
  const std::uint64_t session = session_generation_.fetch_add(1) + 1;
  parts_.store.wipe_after_revocation();
  const auto& config = parts_.config;
  remove_folder(config.cache_dir());
  remove_folder(config.print_spool_dir());
  remove_folder(config.message_attachments_dir());
  remove_files_in(config.logs_dir());
  return session;
}

void Session::wipe_device_state() {
  parts_.transport.set_device_id(std::nullopt);
  *device_id_.lock_or_throw() = std::nullopt;
  reset_enrol_state();
  remove_device_file(parts_.config.data_dir);
  core_log().warn("device revoked \u2014 local state, cache and credentials wiped");
}

void Session::wipe() {
  const std::uint64_t session = wipe_local_state();
  // Taking the lease could wait for a refresh in flight, and this may run on the runtime
  // thread that refresh needs: forget the credentials now, and again once the lease is ours.
  parts_.auth->sign_out_locked();
  purge_credentials_later(session);
  wipe_device_state();
}

Task<void> Session::wipe_async() {
  static_cast<void>(wipe_local_state());
  // Under the lease, so that a refresh in flight cannot store its rotated token afterwards.
  auto lease = co_await api::acquire_refresh_lease();
  if (!lease) log_unleased_purge(lease.error());
  parts_.auth->sign_out_locked();
  wipe_device_state();
}

void Session::purge_credentials_later(std::uint64_t session) {
  parts_.tasks.spawn("credential purge", purge_credentials_under_lease(session));
}

Task<void> Session::purge_credentials_under_lease(std::uint64_t wiped) {
  auto lease = co_await api::acquire_refresh_lease();
  if (!lease) log_unleased_purge(lease.error());
  // A sign-in after the wipe opened a new session whose tokens are not ours to remove.
  if (session_generation_.load() == wiped) parts_.auth->sign_out_locked();
}

void Session::offline_wipe() {
  realtime_.stop_events();
  session_generation_.fetch_add(1);
  static_cast<void>(parts_.auth->sign_out());  // the wipe goes on whatever the keychain says
  reset_enrol_state();
  purge_drive_state();
  remove_folder(parts_.config.message_attachments_dir());
  remove_files_in(parts_.config.logs_dir());
  core_log().warn("offline lease expired — signed out and removed local copies");
}

void Session::purge_drive_state() {
  remove_folder(parts_.config.cache_dir());
  remove_folder(parts_.config.print_spool_dir());
  if (parts_.store.purge_unless_unsent()) return;
  core_log().warn(
      "sign-out: local drive state has unpushed work \u2014 keeping it rather than deleting bytes the server never "
      "received");
}

}  // namespace tq::drived

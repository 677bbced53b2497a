// The kill switch after a revocation, sign-out, and the Drive purge both share.

#include <system_error>

#include "tq/api/auth/refresh_lease.hpp"
#include "tq/base/runtime.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/core_log.hpp"
#include "tq/drived/device_file.hpp"

namespace tq::drived {

namespace {

void remove_folder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

// Removes each file in the folder; the folder and its subfolders stay.
void remove_files_in(const std::filesystem::path& folder) {
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(entry->path(), ignored))) continue;
    std::filesystem::remove(entry->path(), ignored);
  }
}

void log_unleased_purge(const api::ApiError& error) {
  core_log().error("device revoked: refresh lease unavailable \u2014 credentials removed without it",
                   {{"error", error.to_string()}});
}

}  // namespace

std::uint64_t Core::wipe_local_state() {
  const std::uint64_t session = session_generation_.fetch_add(1) + 1;
  if (auto store = lock_store()) static_cast<void>((*store)->wipe());
  remove_folder(config_.cache_dir());
  remove_folder(config_.print_spool_dir());
  remove_folder(config_.message_attachments_dir());
  remove_files_in(config_.logs_dir());
  return session;
}

void Core::wipe_device_state() {
  transport_.set_device_id(std::nullopt);
  *device_id_.lock_or_throw() = std::nullopt;
  reset_enrol_state();
  remove_device_file(config_.data_dir);
  core_log().warn("device revoked \u2014 local state, cache and credentials wiped");
}

void Core::wipe() {
  const std::uint64_t session = wipe_local_state();
  // Taking the lease could wait for a refresh in flight, and this may run on the runtime
  // thread that refresh needs: forget the credentials now, and again once the lease is ours.
  auth_->sign_out_locked();
  purge_credentials_later(session);
  wipe_device_state();
}

Task<void> Core::wipe_async() {
  static_cast<void>(wipe_local_state());
  // Under the lease, so that a refresh in flight cannot store its rotated token afterwards.
  auto lease = co_await api::acquire_refresh_lease();
  if (!lease) log_unleased_purge(lease.error());
  auth_->sign_out_locked();
  wipe_device_state();
}

void Core::purge_credentials_later(std::uint64_t session) {
  auto self = background_self_.lock();
  if (!self) return;
  base::spawn_task("credential purge", [](std::shared_ptr<Core> core, std::uint64_t wiped) -> Task<void> {
    auto lease = co_await api::acquire_refresh_lease();
    if (!lease) log_unleased_purge(lease.error());
    // A sign-in after the wipe opened a new session whose tokens are not ours to remove.
    if (core->session_generation_.load() == wiped) core->auth_->sign_out_locked();
  }(std::move(self), session));
}

std::expected<void, api::ApiError> Core::sign_out() {
  session_generation_.fetch_add(1);
  if (auto signed_out = auth_->sign_out(); !signed_out) return signed_out;
  reset_enrol_state();
  purge_drive_state();
  return {};
}

void Core::purge_drive_state() {
  remove_folder(config_.cache_dir());
  remove_folder(config_.print_spool_dir());
  auto store = lock_store();
  if (store) {
    auto clean = (*store)->is_clean();
    if (clean && *clean) {
      static_cast<void>((*store)->wipe());
      return;
    }
  }
  core_log().warn(
      "sign-out: local drive state has unpushed work \u2014 keeping it rather than deleting bytes the server never "
      "received");
}

}  // namespace tq::drived

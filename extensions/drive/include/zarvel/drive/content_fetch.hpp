#pragma once

// The download of a document's bytes for the framework: behind the download gate of the
// shared settings and the core's offline lease, for the version the framework asked for, and
// answered exactly once, also when the framework cancels while the core is still downloading.
//
// `Core` is the exported core, or anything with the calls the fetch makes of it:
//   bool offline_lease_expired() const;
//   std::future<tq::Result<tq::SyncOutcomeResult>> sync_down();
//   tq::Result<std::optional<tq::FileItemResult>> resolve_item(const std::string&) const;
//   std::int64_t current_sync_anchor() const;
//   std::future<tq::Result<std::string>> fetch_contents(std::string item_id);  // a verified copy's path

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "tq/platform/defaults_suite.hpp"
#include "tq/platform/file_provider/replicated_extension.hpp"
#include "zarvel/drive/concurrent_tasks.hpp"
#include "zarvel/drive/core_calls.hpp"
#include "zarvel/drive/core_error_mapping.hpp"
#include "zarvel/drive/drive_item.hpp"

namespace zarvel::drive {

// Lets exactly one of the paths that want to answer a fetch do so: the download or the
// cancellation, whichever gets there first.
class OnceGate {
 public:
  // True for the first caller only.
  bool fire() {
    std::scoped_lock lock(mutex_);
    return !std::exchange(fired_, true);
  }

 private:
  std::mutex mutex_;
  bool fired_ = false;  // guarded by mutex_
};

// Downloads are refused while the app reports the disk unencrypted ("drive.diskEncryption" is
// exactly "off") or the Mac offline for too long ("drive.offlineLeaseExpired").
bool download_gate_closed(const tq::platform::DefaultsSuite& defaults);

namespace content_fetch_detail {

void log_download_refused();
void log_changed_during_download(const std::string& identifier);
// The downloaded copy nobody will take.
void remove_unanswered_download(const std::string& path);

inline fp::Error cannot_synchronize() { return fp::Error::file_provider(fp::cannot_synchronize); }

// One fetch from the core's opening to the answer; `answer` passes the gate itself.
template <class Core>
void run_fetch(const std::function<std::expected<std::shared_ptr<Core>, fp::Error>()>& open_core,
               const fp::ItemIdentifier& identifier, const std::optional<fp::ItemVersion>& requested,
               const tq::platform::DefaultsSuite& defaults, OnceGate& gate, const fp::FetchCompletion& completion) {
  const auto answer = [&](std::expected<fp::FetchedContents, fp::Error> result) {
    if (gate.fire()) completion(std::move(result));
  };
  const auto mapped = [](const tq::FfiError& error) { return std::unexpected(map_core_error(error, CoreOperation::read())); };

  const auto opened = open_core();
  if (!opened) return answer(std::unexpected(opened.error()));
  auto& core = **opened;
  if (download_gate_closed(defaults)) {
    log_download_refused();
    return answer(std::unexpected(cannot_synchronize()));
  }
  const auto lease_expired = [&] { return core_call([&] { return core.offline_lease_expired(); }).value_or(false); };
  if (lease_expired()) {
    (void)awaited(core.sync_down());  // a pull may renew the lease; its outcome is not needed
    if (lease_expired()) {
      log_download_refused();
      return answer(std::unexpected(cannot_synchronize()));
    }
  }
  const auto resolved = core_call([&] { return core.resolve_item(identifier); });
  if (!resolved) return answer(mapped(resolved.error()));
  if (!*resolved) {
    const auto anchor = core_call([&] { return core.current_sync_anchor(); });
    if (!anchor) return answer(mapped(anchor.error()));
    // Before the first anchor the Drive is still loading: the item may yet come.
    return answer(std::unexpected(fp::Error::file_provider(*anchor < 1 ? fp::server_unreachable : fp::no_such_item)));
  }
  const auto item = std::make_shared<DriveItem>(DriveItemFields::from(**resolved));
  const auto version = item->item_version().content_version;
  if (requested && requested->content_version != version) {
    return answer(std::unexpected(fp::Error::file_provider(fp::version_no_longer_available)));
  }
  const auto path = awaited(core.fetch_contents(identifier));
  if (!path) return answer(mapped(path.error()));
  if (!gate.fire()) return remove_unanswered_download(*path);
  const auto again = core_call([&] { return core.resolve_item(identifier); });
  if (again && *again && DriveItem(DriveItemFields::from(**again)).item_version().content_version != version) {
    log_changed_during_download(identifier);
  }
  completion(fp::FetchedContents{tq::platform::Url::file(*path), item});
}

}  // namespace content_fetch_detail

// Returns the fetch's progress at once; the fetch runs in a task of `tasks`. Cancelling the
// progress answers user_cancelled at once; a download still under way then ends unanswered
// and its file is removed.
template <class Core>
std::shared_ptr<fp::Progress> fetch_contents(std::function<std::expected<std::shared_ptr<Core>, fp::Error>()> open_core,
                                             fp::ItemIdentifier identifier, std::optional<fp::ItemVersion> requested,
                                             std::function<tq::platform::DefaultsSuite()> defaults,
                                             ConcurrentTasks& tasks, fp::FetchCompletion completion) {
  auto progress = fp::Progress::with_total_unit_count(1);
  auto gate = std::make_shared<OnceGate>();
  auto answer = std::make_shared<fp::FetchCompletion>(std::move(completion));
  auto stop = tasks.start([=, open_core = std::move(open_core), identifier = std::move(identifier),
                           requested = std::move(requested), defaults = std::move(defaults)](std::stop_token) {
    content_fetch_detail::run_fetch<Core>(open_core, identifier, requested, defaults(), *gate, *answer);
    progress->set_completed_unit_count(1);
  });
  // The progress keeps its handler: the handler must not keep the progress.
  progress->set_cancellation_handler([stop, gate, answer, weak = std::weak_ptr(progress)]() mutable {
    stop.request_stop();
    if (gate->fire()) (*answer)(std::unexpected(fp::Error::cocoa(fp::user_cancelled)));
    if (const auto cancelled = weak.lock()) cancelled->set_completed_unit_count(1);
  });
  return progress;
}

}  // namespace zarvel::drive

#pragma once

// The framework's side of a File Provider domain on Linux: a FUSE file system that mounts one
// domain of an extension at a folder and calls the extension as the system would. Folders are
// listed through the extension's enumerators, a document's bytes are fetched when it is
// opened, and every edit made in the folder reaches the extension as a creation, modification
// or deletion. Bytes written in the folder that the extension has not taken stay in the
// replica folder's "pending" folder, across unmounts, until it takes them. The host keeps a
// replica of what it has listed and fetched, follows the working set's changes when signalled
// and at an interval, and answers the manager's calls for the domain while it is mounted.

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "tq/platform/file_provider/domain.hpp"
#include "tq/platform/file_provider/manager.hpp"
#include "tq/platform/file_provider/replicated_extension.hpp"

namespace tq::platform::file_provider {

struct FuseHostSettings {
  Domain domain;
  std::filesystem::path mount_point;
  // Where the replica keeps fetched documents and files being written; created 0700.
  std::filesystem::path replica_folder;
  // How often the working set's changes are enumerated when nobody signals the domain.
  std::chrono::milliseconds change_interval{std::chrono::seconds(30)};
  // The longest a request waits for the extension's answer before it fails with ETIMEDOUT: a
  // listing, a new folder, a rename, a move or a deletion...
  std::chrono::milliseconds answer_deadline{std::chrono::seconds(30)};
  // ...and a document's bytes going either way, which may take long on a slow link.
  std::chrono::milliseconds transfer_deadline{std::chrono::minutes(10)};
  // How long after its writer closed it a new file is offered: a rename or removal made
  // meanwhile (a program's temporary or lock file) decides what its bytes become first.
  std::chrono::milliseconds creation_hold{std::chrono::seconds(1)};
  // How long after a failed send a file is sent again; every further wait is twice the one
  // before, up to 64 times this.
  std::chrono::milliseconds retry_interval{std::chrono::seconds(5)};
  // How long unmounting waits for the sends in flight before it ends the mount; it waits for
  // nothing of the extension's after that (what was not sent stays pending).
  std::chrono::milliseconds unmount_wait{std::chrono::seconds(30)};
};

class FuseHost final : public DomainHost {
 public:
  // Mounts the domain and serves it from threads of its own, registered as the domain's host.
  // Fails with a readable reason when the folder cannot be mounted (no /dev/fuse, no right to
  // mount, a folder that is not empty). A stale mount left at the folder by a host that was
  // killed is cleared first.
  static std::expected<std::shared_ptr<FuseHost>, std::string> mount(std::shared_ptr<ReplicatedExtension> extension,
                                                                     FuseHostSettings settings);
  ~FuseHost() override;
  FuseHost(const FuseHost&) = delete;
  FuseHost& operator=(const FuseHost&) = delete;

  // Unmounts and waits for the threads; calling it again does nothing.
  void unmount();
  // Returns once the file system is no longer served: after unmount(), or when it was
  // unmounted from outside (fusermount3 -u).
  void wait();

  void evict_item(const ItemIdentifier& identifier, ManagerCompletion completion) override;
  void signal_enumerator(const ItemIdentifier& container, ManagerCompletion completion) override;

  class Mounted;

 private:
  explicit FuseHost(std::unique_ptr<Mounted> mounted);

  std::unique_ptr<Mounted> mounted_;
};

// Clears a mount at `folder` whose file system no longer answers (its host was killed): true
// when the folder is usable afterwards, also when nothing was stale.
bool clear_stale_mount(const std::filesystem::path& folder);

}  // namespace tq::platform::file_provider

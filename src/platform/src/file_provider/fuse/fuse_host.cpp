/*
 * Mounts a replicated extension as a FUSE file system and hands each later call on to the Mounted
 * object that does the work, so a host exists only once its mount has started.
 */
#include "tq/platform/file_provider/fuse_host.hpp"

#include "mounted.hpp"

namespace tq::platform::file_provider {

std::expected<std::shared_ptr<FuseHost>, std::string> FuseHost::mount(std::shared_ptr<ReplicatedExtension> extension,
                                                                       FuseHostSettings settings) {
  // Copied first, because the next line moves `settings` away and registration still needs the
  // domain.
  const auto domain = settings.domain;
  auto mounted = std::make_unique<Mounted>(std::move(extension), std::move(settings));
  // A failed start leaves no session, so destroying `mounted` here unmounts nothing, and no host
  // gets registered.
  if (auto problem = mounted->start()) return std::unexpected(std::move(*problem));
  std::shared_ptr<FuseHost> host(new FuseHost(std::move(mounted)));
  // Registered weakly, so the registration does not keep the mount alive: it ends with the
  // caller's last reference.
  Manager::register_host(domain, std::weak_ptr<DomainHost>(host));
  return host;
}

FuseHost::FuseHost(std::unique_ptr<Mounted> mounted) : mounted_(std::move(mounted)) {}

// After an explicit unmount() this does nothing more, as Mounted::unmount() returns early once it
// is stopping.
FuseHost::~FuseHost() { unmount(); }

void FuseHost::unmount() { mounted_->unmount(); }

void FuseHost::wait() { mounted_->wait(); }

void FuseHost::evict_item(const ItemIdentifier& identifier, ManagerCompletion completion) {
  mounted_->evict(identifier, std::move(completion));
}

void FuseHost::signal_enumerator(const ItemIdentifier&, ManagerCompletion completion) {
  // Every container's changes reach the host through the working set.
  mounted_->signal();
  // Called on the caller's own thread before this returns, with no error in every case.
  completion(std::nullopt);
}

}  // namespace tq::platform::file_provider

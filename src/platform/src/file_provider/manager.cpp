/*
 * Maps each domain identifier to its host and passes manager calls on to that host. The registry
 * and the managers hold hosts weakly, so neither keeps one alive, and a call made after its host
 * is gone completes with an error.
 */
#include "tq/platform/file_provider/manager.hpp"

#include <map>
#include <mutex>
#include <string>

namespace tq::platform::file_provider {

namespace {

// The hosts of this process by domain identifier.
class HostRegistry {
 public:
  static HostRegistry& instance() {
    static HostRegistry registry;
    return registry;
  }

  // Registering a domain again replaces its earlier host.
  void set(const std::string& domain, std::weak_ptr<DomainHost> host) {
    std::scoped_lock lock(mutex_);
    hosts_[domain] = std::move(host);
  }

  void remove(const std::string& domain) {
    std::scoped_lock lock(mutex_);
    hosts_.erase(domain);
  }

  std::weak_ptr<DomainHost> find(const std::string& domain) const {
    std::scoped_lock lock(mutex_);
    const auto found = hosts_.find(domain);
    // An unknown domain gives an empty pointer, which counts as expired, so callers need one test
    // for both cases.
    return found == hosts_.end() ? std::weak_ptr<DomainHost>() : found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::weak_ptr<DomainHost>> hosts_;  // guarded by mutex_
};

}  // namespace

std::shared_ptr<Manager> Manager::manager_for_domain(const Domain& domain) {
  auto host = HostRegistry::instance().find(domain.identifier);
  if (host.expired()) return nullptr;
  return std::make_shared<Manager>(std::move(host));
}

void Manager::register_host(const Domain& domain, std::weak_ptr<DomainHost> host) {
  HostRegistry::instance().set(domain.identifier, std::move(host));
}

void Manager::remove_host(const Domain& domain) { HostRegistry::instance().remove(domain.identifier); }

void Manager::evict_item_with_identifier(const ItemIdentifier& identifier, ManagerCompletion completion) const {
  // The host can go after the manager was made, so each call locks it anew; the shared pointer
  // then keeps it alive until evict_item returns.
  const auto host = host_.lock();
  if (!host) return completion(Error::file_provider(provider_not_found));
  host->evict_item(identifier, std::move(completion));
}

void Manager::signal_enumerator_for_container_item_identifier(const ItemIdentifier& container,
                                                              ManagerCompletion completion) const {
  const auto host = host_.lock();
  if (!host) return completion(Error::file_provider(provider_not_found));
  host->signal_enumerator(container, std::move(completion));
}

}  // namespace tq::platform::file_provider

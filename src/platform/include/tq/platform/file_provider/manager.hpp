#pragma once

// The manager of a File Provider domain, the stand-in for NSFileProviderManager: the calls a
// process makes to the framework about a domain it serves. The framework's side of them is a
// DomainHost, which the process hosting the domain registers (here: the mounted file system,
// or a test's driver); without one the system has no manager for the domain.

#include <functional>
#include <memory>
#include <optional>

#include "tq/platform/file_provider/domain.hpp"
#include "tq/platform/file_provider/error.hpp"
#include "tq/platform/file_provider/item_identifier.hpp"

namespace tq::platform::file_provider {

using ManagerCompletion = std::function<void(std::optional<Error>)>;

// What hosting a domain means to the framework. Calls may come from any thread; each
// completion is called exactly once, on any thread.
class DomainHost {
 public:
  virtual ~DomainHost() = default;

  // Drops the local copy of a document's bytes; the item itself stays.
  virtual void evict_item(const ItemIdentifier& identifier, ManagerCompletion completion) = 0;
  // Asks for the container's changes to be enumerated soon.
  virtual void signal_enumerator(const ItemIdentifier& container, ManagerCompletion completion) = 0;
};

class Manager {
 public:
  // The manager of a domain some host of this process serves; none when none does.
  static std::shared_ptr<Manager> manager_for_domain(const Domain& domain);

  // Makes `host` the framework's side of `domain` until it is removed or destroyed; a host
  // registered later for the same domain takes its place.
  static void register_host(const Domain& domain, std::weak_ptr<DomainHost> host);
  static void remove_host(const Domain& domain);

  explicit Manager(std::weak_ptr<DomainHost> host) : host_(std::move(host)) {}

  // Both answer provider_not_found once the host is gone.
  void evict_item_with_identifier(const ItemIdentifier& identifier, ManagerCompletion completion) const;
  void signal_enumerator_for_container_item_identifier(const ItemIdentifier& container,
                                                       ManagerCompletion completion) const;

 private:
  std::weak_ptr<DomainHost> host_;
};

}  // namespace tq::platform::file_provider

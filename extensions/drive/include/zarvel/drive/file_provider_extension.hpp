#pragma once

// ZarvelDrive's principal object: what the File Provider framework creates for the Drive's
// domain and calls for everything. Every operation reaches the core through the process's
// CoreBridge, which builds the one core on first use or fails with the core-open error.

#include <memory>

#include "tq/platform/file_provider/domain.hpp"
#include "tq/platform/file_provider/replicated_extension.hpp"
#include "zarvel/drive/concurrent_tasks.hpp"
#include "zarvel/drive/core_bridge.hpp"

namespace zarvel::drive {

namespace fp = tq::platform::file_provider;

class FileProviderExtension final : public fp::ReplicatedExtension {
 public:
  // The framework's initialiser: serves `domain` with the process's shared bridge.
  explicit FileProviderExtension(const fp::Domain& domain);
  FileProviderExtension(const fp::Domain& domain, std::shared_ptr<CoreBridge> bridge);

  void invalidate() override {}

  // Answers on the caller's thread before returning: the root container without the core, any
  // other identifier from the projection (no_such_item when it does not hold it).
  std::shared_ptr<fp::Progress> item_for_identifier(const fp::ItemIdentifier& identifier, fp::Request request,
                                                    fp::ItemCompletion completion) override;
  // A DriveEnumerator for any container; the enumerator refuses what it cannot list.
  std::expected<std::unique_ptr<fp::Enumerator>, fp::Error> enumerator_for_container_item_identifier(
      const fp::ItemIdentifier& container, fp::Request request) override;

  // Downloads in a task of its own behind the shared download gate and the offline lease; the
  // framework's cancellation answers at once, and the completion is called exactly once.
  std::shared_ptr<fp::Progress> fetch_contents_for_item_with_identifier(const fp::ItemIdentifier& identifier,
                                                                        std::optional<fp::ItemVersion> requested_version,
                                                                        fp::Request request,
                                                                        fp::FetchCompletion completion) override;
  // A new folder or file, sent to the service in a task; a name on the core's ignore list is
  // refused at once.
  std::shared_ptr<fp::Progress> create_item_based_on_template(std::shared_ptr<const fp::Item> item_template,
                                                              fp::ItemFields fields, std::optional<tq::platform::Url> contents,
                                                              fp::CreateItemOptions options, fp::Request request,
                                                              fp::WriteCompletion completion) override;
  // Finder's move, rename and save of one item, sent in that order in a task; a save someone
  // else overtook is answered with the service's version for the framework to fetch.
  std::shared_ptr<fp::Progress> modify_item(std::shared_ptr<const fp::Item> item, fp::ItemVersion base_version,
                                            fp::ItemFields changed_fields, std::optional<tq::platform::Url> contents,
                                            fp::ModifyItemOptions options, fp::Request request,
                                            fp::WriteCompletion completion) override;
  // Trashes the item on the service in a task; a refusal of an item the core still knows is
  // the framework's rejected-deletion error, so that the framework puts the item back.
  std::shared_ptr<fp::Progress> delete_item_with_identifier(const fp::ItemIdentifier& identifier,
                                                            fp::ItemVersion base_version, fp::DeleteItemOptions options,
                                                            fp::Request request, fp::DeleteCompletion completion) override;

 private:
  std::shared_ptr<CoreBridge> bridge_;
  std::shared_ptr<ConcurrentTasks> tasks_ = std::make_shared<ConcurrentTasks>();
};

}  // namespace zarvel::drive

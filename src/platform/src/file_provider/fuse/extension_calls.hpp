#pragma once

// The extension's asynchronous calls, made the way a file-system request needs them: the
// calling thread waits for the one answer. A wait can be cut short only by cancelling the
// operation's progress, which the extension answers.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tq/platform/file_provider/replicated_extension.hpp"

namespace tq::platform::file_provider::fuse {

using Items = std::vector<std::shared_ptr<const Item>>;

struct ChangeBatch {
  Items updated;
  std::vector<ItemIdentifier> deleted;
  SyncAnchor anchor;
};

// Hands the running operation's progress to whoever may cancel it (a kernel interrupt).
using ProgressSink = std::function<void(std::shared_ptr<Progress>)>;

// Every item of the container, following its pages to the end.
std::expected<Items, Error> list_container(ReplicatedExtension& extension, const ItemIdentifier& container);
// Every change since `anchor`, following "more coming" to the end.
std::expected<ChangeBatch, Error> changes_since(ReplicatedExtension& extension, const ItemIdentifier& container,
                                                SyncAnchor anchor);
std::expected<std::optional<SyncAnchor>, Error> current_anchor(ReplicatedExtension& extension,
                                                               const ItemIdentifier& container);

std::expected<FetchedContents, Error> fetch(ReplicatedExtension& extension, const ItemIdentifier& identifier,
                                            std::optional<ItemVersion> version, const ProgressSink& progress);
std::expected<WrittenItem, Error> create(ReplicatedExtension& extension, FrameworkItemFields item_template,
                                         ItemFields fields, std::optional<Url> contents);
std::expected<WrittenItem, Error> modify(ReplicatedExtension& extension, FrameworkItemFields item,
                                         ItemVersion base_version, ItemFields changed_fields,
                                         std::optional<Url> contents);
std::optional<Error> remove(ReplicatedExtension& extension, const ItemIdentifier& identifier,
                            ItemVersion base_version);

}  // namespace tq::platform::file_provider::fuse

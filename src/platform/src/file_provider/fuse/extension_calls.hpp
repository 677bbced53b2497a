#pragma once

// The extension's asynchronous calls, made the way the host needs them. A request of the
// kernel's hands its answer on: `answered` runs once, on whichever thread the extension answers
// on (possibly the calling one, before the call returns), so that no thread of the file system
// waits for the service. The follower thread, which has nothing else to do, waits for its
// listings and changes, until they come or the mount ends (`cutoff`).

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "cutoff.hpp"
#include "steps.hpp"
#include "tq/platform/file_provider/replicated_extension.hpp"

namespace tq::platform::file_provider::fuse {

using Items = std::vector<std::shared_ptr<const Item>>;

struct ChangeBatch {
  Items updated;
  std::vector<ItemIdentifier> deleted;
  SyncAnchor anchor;
};

template <class T>
using Answered = std::function<void(T)>;

// Every item of the container, following its pages to the end.
void list_container(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& container,
                    Answered<std::expected<Items, Error>> answered);
// The same, waiting for the answer.
std::expected<Items, Error> list_container(ReplicatedExtension& extension, const ItemIdentifier& container,
                                           Cutoff& cutoff);
// Every change since `anchor`, following "more coming" to the end.
std::expected<ChangeBatch, Error> changes_since(ReplicatedExtension& extension, const ItemIdentifier& container,
                                                SyncAnchor anchor, Cutoff& cutoff);
// None also when the mount ended first.
std::expected<std::optional<SyncAnchor>, Error> current_anchor(ReplicatedExtension& extension,
                                                               const ItemIdentifier& container, Cutoff& cutoff);

// The item as the extension knows it now.
void item(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& identifier,
          Answered<std::expected<std::shared_ptr<const Item>, Error>> answered);
// The same, waiting for the answer.
std::expected<std::shared_ptr<const Item>, Error> item(ReplicatedExtension& extension,
                                                       const ItemIdentifier& identifier, Cutoff& cutoff);

// The download's progress, which cancelling makes the extension answer at once.
std::shared_ptr<Progress> fetch(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& identifier,
                                std::optional<ItemVersion> version,
                                Answered<std::expected<FetchedContents, Error>> answered);
void create(ReplicatedExtension& extension, const Steps& steps, FrameworkItemFields item_template, ItemFields fields,
            std::optional<Url> contents, Answered<std::expected<WrittenItem, Error>> answered);
void modify(ReplicatedExtension& extension, const Steps& steps, FrameworkItemFields item, ItemVersion base_version,
            ItemFields changed_fields, std::optional<Url> contents,
            Answered<std::expected<WrittenItem, Error>> answered);
void remove(ReplicatedExtension& extension, const Steps& steps, const ItemIdentifier& identifier,
            ItemVersion base_version, Answered<std::optional<Error>> answered);

}  // namespace tq::platform::file_provider::fuse

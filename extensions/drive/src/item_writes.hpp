#pragma once

// Finder's edits, sent through the core as the framework asks for them: each operation awaits
// its core calls in a task of the extension's set and answers from their results, with the
// item as the service now holds it. Nothing is queued here.

#include <memory>
#include <optional>
#include <string>

#include "tq/platform/file_provider/replicated_extension.hpp"
#include "zarvel/drive/concurrent_tasks.hpp"
#include "zarvel/drive/core_bridge.hpp"

namespace zarvel::drive {

// The core names the Drive's root "".
std::string core_parent_id(const fp::ItemIdentifier& parent);

// The core and the ignore-list check on the caller's thread, the creation in a task.
std::shared_ptr<fp::Progress> create_item(CoreBridge& bridge, ConcurrentTasks& tasks, const fp::Item& item_template,
                                          std::optional<tq::platform::Url> contents, fp::WriteCompletion completion);
// Moves, then renames, then replaces the contents, each awaited before the next, in a task.
std::shared_ptr<fp::Progress> modify_item(std::shared_ptr<CoreBridge> bridge, ConcurrentTasks& tasks,
                                          std::shared_ptr<const fp::Item> item, fp::ItemVersion base_version,
                                          fp::ItemFields changed_fields, std::optional<tq::platform::Url> contents,
                                          fp::WriteCompletion completion);
// Trashes the item on the service, in a task.
std::shared_ptr<fp::Progress> delete_item(std::shared_ptr<CoreBridge> bridge, ConcurrentTasks& tasks,
                                          fp::ItemIdentifier identifier, fp::DeleteCompletion completion);

}  // namespace zarvel::drive

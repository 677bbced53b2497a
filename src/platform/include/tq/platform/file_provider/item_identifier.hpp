#pragma once

// How the File Provider framework names items: an extension's own identifiers, and the three
// containers the framework itself defines.

#include <string>
#include <string_view>

namespace tq::platform::file_provider {

using ItemIdentifier = std::string;

// The domain's root folder.
inline constexpr std::string_view root_container_item_identifier = "NSFileProviderRootContainerItemIdentifier";
// Every item the framework should keep up to date, whatever folder it lies in: the container
// whose change enumeration the framework follows by sync anchor.
inline constexpr std::string_view working_set_container_item_identifier =
    "NSFileProviderWorkingSetContainerItemIdentifier";
inline constexpr std::string_view trash_container_item_identifier = "NSFileProviderTrashContainerItemIdentifier";

}  // namespace tq::platform::file_provider

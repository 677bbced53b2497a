#pragma once

// What the desktop app does before its Drive can be used: it makes the app group's container
// (as installing the app does) and adopts the firm, keeping the firm's record under
// "zarvel.firm" in the shared defaults, where the Drive extension reads it.

#include <expected>
#include <filesystem>
#include <string>

namespace zarvel::demo {

// The container in the user data folder, created 0700 with its missing parents.
std::expected<std::filesystem::path, std::string> create_app_group_container();

// Records the firm of `slug` with its hosts under the fleet domain ("<slug>-api", "<slug>-auth"
// and "<slug>" itself), adopted now. Fails with the reason when the record cannot be written or
// the extension would not accept it.
std::expected<void, std::string> adopt_fleet_firm(const std::string& slug, const std::string& display_name);

}  // namespace zarvel::demo

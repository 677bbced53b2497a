#pragma once

// The identifiers the Drive extension shares with the desktop app. Each must match the desktop
// app's own build settings, so they are set here and nowhere else.

#include <string_view>

namespace zarvel::drive {

// The product's name as the user sees it; also the Drive root's name when no firm is adopted.
inline constexpr std::string_view product_name = "Zarvel";
// The app group shared with the desktop app: names the shared defaults suite and the shared
// container.
inline constexpr std::string_view app_group = "group.com.zarvel.desktop";
// The desktop app's bundle identifier: the keychain service of its items, and the folder used
// in Application Support when there is no shared container.
inline constexpr std::string_view app_bundle_identifier = "com.zarvel.desktop";
// The keychain access group of the app and the extension: the app group with ".drive".
inline constexpr std::string_view keychain_access_group = "group.com.zarvel.desktop.drive";
// The File Provider domain the desktop app adds for the Drive.
inline constexpr std::string_view drive_domain_identifier = "com.zarvel.desktop.drive";
// The DNS domain under which every firm's own hosts lie.
inline constexpr std::string_view fleet_domain = "zarvel.app";

}  // namespace zarvel::drive

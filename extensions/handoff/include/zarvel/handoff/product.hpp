#pragma once

// The identifiers the intake front ends share with the desktop app. Each must match the
// desktop app's own build settings, so they are set here and nowhere else.

#include <string_view>

namespace zarvel::handoff {

// The product's name as the user sees it in sentences.
inline constexpr std::string_view product_name = "Zarvel";
// The app group whose container holds the share extension's spool and socket.
inline constexpr std::string_view app_group = "group.com.zarvel.desktop";
// The desktop app's bundle identifier: names the print helper's folder in Application Support
// and the app to start when it does not answer.
inline constexpr std::string_view app_bundle_identifier = "com.zarvel.desktop";

}  // namespace zarvel::handoff

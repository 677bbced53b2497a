#pragma once

// Starting the desktop app by its identifier, the stand-in for asking the system to open an
// application bundle in the background.

#include <expected>
#include <string>
#include <system_error>

namespace tq::platform {

// Runs "gtk-launch <app_identifier>" (the identifier names the app's desktop entry), found on
// PATH and run without a shell, and waits until the launcher has exited. gtk-launch has no
// background mode: whether the started app takes the front is up to the desktop. Fails when
// the launcher cannot be started; the launcher's own exit status is not judged.
std::expected<void, std::error_code> launch_app_in_background(const std::string& app_identifier);

}  // namespace tq::platform

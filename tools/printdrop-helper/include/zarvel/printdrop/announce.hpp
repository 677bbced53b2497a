#pragma once

// Telling the desktop app about a spooled print, and starting the app when it does not answer.

#include <chrono>
#include <string>

namespace zarvel::printdrop {

// Tries after the app was started, and the pause before each.
inline constexpr int launch_retries = 6;
inline constexpr std::chrono::microseconds retry_pause{500'000};

// Writes the "print.captured" line for `spooled_path` and `title` to the app's socket beside
// the spool; false when the line cannot be built or was not delivered.
bool send_print_captured(const std::string& spooled_path, const std::string& title);

// Sends the line; when the app does not take it, says so on standard error, starts the app in
// the background, waits for the launcher to finish and tries again up to launch_retries times.
// Whether a try is delivered or not, the print stays in the spool for the app.
void announce_print(const std::string& spooled_path, const std::string& title);

}  // namespace zarvel::printdrop

#pragma once

// The helper's messages on standard error.

#include <string_view>

namespace zarvel::printdrop {

// Writes "printdrop-helper: " + `message` + a line feed to standard error in one write.
void report(std::string_view message);

}  // namespace zarvel::printdrop

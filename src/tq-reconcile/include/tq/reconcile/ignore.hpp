#pragma once

// The names the Drive never sends to the service: Finder's own files, Office lock files,
// AppleDouble files and temporary or partial downloads.

#include <string_view>

namespace tq::reconcile {

// True when one of the ignore rules matches; every comparison ignores ASCII letter case.
bool is_ignored(std::string_view name);

// Equal after folding only the ASCII letters A-Z to a-z; every other byte must match.
bool eq_ci(std::string_view a, std::string_view b);

}  // namespace tq::reconcile

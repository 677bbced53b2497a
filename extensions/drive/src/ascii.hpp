#pragma once

// ASCII letter case, as the host rules compare names.

#include <algorithm>
#include <string>
#include <string_view>

namespace zarvel::drive {

inline std::string ascii_lowercased(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  return lowered;
}

}  // namespace zarvel::drive

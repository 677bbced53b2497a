#pragma once

// Host names, slugs and keychain accounts are compared after lowering only the ASCII letters:
// a locale or Unicode case mapping would change other characters.

#include <string>
#include <string_view>

namespace tq::api {

inline char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lower(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = ascii_lower(c);
  return lowered;
}

}  // namespace tq::api

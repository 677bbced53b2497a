#pragma once

// A File Provider domain, the stand-in for NSFileProviderDomain: one place the system shows,
// served by one extension.

#include <string>

namespace tq::platform::file_provider {

struct Domain {
  std::string identifier;
  std::string display_name;

  friend bool operator==(const Domain&, const Domain&) = default;
};

}  // namespace tq::platform::file_provider

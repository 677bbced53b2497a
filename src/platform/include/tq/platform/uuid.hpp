#pragma once

// Unique names, the stand-in for Foundation's NSUUID.

#include <string>

namespace tq::platform {

// A new random (version 4) UUID as NSUUID's UUIDString writes it: upper-case and hyphenated.
std::string new_uuid_string();

}  // namespace tq::platform

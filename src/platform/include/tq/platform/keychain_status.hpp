#pragma once

// The status codes of the macOS Security framework that the keychain stand-ins answer, so that
// code written against the keychain reads the same here.

#include <cstdint>

namespace tq::platform {

using OsStatus = std::int32_t;

inline constexpr OsStatus kErrSecSuccess = 0;
// No keychain could be reached (here: no Secret Service, or it refused the call).
inline constexpr OsStatus kErrSecNotAvailable = -25291;
inline constexpr OsStatus kErrSecDuplicateItem = -25299;
inline constexpr OsStatus kErrSecItemNotFound = -25300;
// The process is not entitled to the item's access group.
inline constexpr OsStatus kErrSecMissingEntitlement = -34018;

}  // namespace tq::platform

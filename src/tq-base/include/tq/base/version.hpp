#pragma once

#include <string_view>

namespace tq::base {

// The core's version: reported by the exported interface, the user agent, the device
// registration and crash reports.
inline constexpr std::string_view kCoreVersion = "0.7.8";

}  // namespace tq::base

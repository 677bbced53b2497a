#pragma once

// The framework's sync anchor is the core's feed anchor, a signed 64-bit integer, as exactly
// 8 bytes in little-endian order.

#include <cstdint>
#include <optional>

#include "tq/platform/file_provider/enumerator.hpp"

namespace zarvel::drive {

tq::platform::file_provider::SyncAnchor encode_sync_anchor(std::int64_t anchor);
// None for any length other than 8.
std::optional<std::int64_t> decode_sync_anchor(const tq::platform::file_provider::SyncAnchor& bytes);

}  // namespace zarvel::drive

#pragma once

// Stored bytes (a keychain item, a defaults value) read as JSON with the core's one reader, so
// that what another process wrote meets the same limits as any JSON from outside.

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "tq/base/json_reader.hpp"

namespace zarvel::drive {

inline std::expected<nlohmann::json, tq::base::JsonError> parse_json_bytes(std::span<const std::uint8_t> bytes) {
  return tq::base::parse_json(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                              tq::base::kLastValueWinsEverywhere);
}

}  // namespace zarvel::drive

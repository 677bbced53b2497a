#pragma once

// Stored bytes (a keychain item, a defaults value) read as JSON no deeper than the core reads
// any JSON from outside, so that what another process wrote cannot nest deep enough to exhaust
// the stack of whatever copies the value.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>

namespace zarvel::drive {

// The core's limit: one level of arrays and objects more fails.
inline constexpr int kMaxJsonDepth = 128;

inline std::optional<nlohmann::json> parse_json_bytes(std::span<const std::uint8_t> bytes) {
  bool too_deep = false;
  // The parser reports, as each container opens, how many are open around it; past the limit
  // the rest is discarded instead of built.
  const auto within_depth = [&too_deep](int open_around, nlohmann::json::parse_event_t event, nlohmann::json&) {
    const bool opens = event == nlohmann::json::parse_event_t::object_start ||
                       event == nlohmann::json::parse_event_t::array_start;
    if (opens && open_around >= kMaxJsonDepth) too_deep = true;
    return !too_deep;
  };
  auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), within_depth, false);
  if (too_deep || parsed.is_discarded()) return std::nullopt;
  return parsed;
}

}  // namespace zarvel::drive

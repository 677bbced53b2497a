#pragma once

// One message of the local bus, and its line form: a compact JSON object ended by a line feed.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tq::drived {

struct IpcMessage {
  std::uint8_t v = 1;
  std::string kind;
  nlohmann::json payload;

  // The keys "v", "kind", "payload" in this order, then one line feed. A payload that cannot be
  // written gives "{}" and the line feed, so that a reader never sees half a line.
  std::string to_line() const;

  // Reads one line (white space at either end ignored): exactly one object carrying "v" (an
  // integer 0..255), "kind" (text) and "payload" (any value; a key repeated inside it keeps its
  // last value), other keys ignored. Answers the message only for version 1.
  static std::optional<IpcMessage> from_line(std::string_view line);

  friend bool operator==(const IpcMessage&, const IpcMessage&) = default;
};

}  // namespace tq::drived

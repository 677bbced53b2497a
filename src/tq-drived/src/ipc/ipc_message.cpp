/*
 * Turns bus messages into single JSON lines and back. Writing puts out version, kind and payload;
 * reading accepts only an object that has all three, with the supported version and a string as
 * kind, and yields nothing otherwise.
 */
#include "tq/drived/ipc_message.hpp"

#include <exception>

#include "tq/base/json_reader.hpp"
#include "tq/base/json_writer.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::drived {

namespace {

constexpr std::uint8_t kProtocolVersion = 1;

// The payload is any JSON value the bus carries without reading it: there the last of a
// repeated key wins; the message's own keys stay strict.
const base::JsonLeniency kLineReading{.last_value_wins_under = {"payload"}};

// The range is checked before narrowing: 257 would otherwise shrink to 1 and pass for the
// supported version.
std::optional<std::uint8_t> version_of(const nlohmann::json& value) {
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 255) {
    return static_cast<std::uint8_t>(value.get<std::uint64_t>());
  }
  return std::nullopt;
}

}  // namespace

std::string IpcMessage::to_line() const {
  try {
    std::string line = "{\"v\":" + std::to_string(v);
    line += ",\"kind\":" + base::to_compact_json(nlohmann::json(kind));
    line += ",\"payload\":" + base::to_compact_json(payload);
    line += "}\n";
    return line;
  } catch (const std::exception&) {
    // Still a whole line when the JSON cannot be written; from_line turns it down because the keys
    // are absent.
    return "{}\n";
  }
}

std::optional<IpcMessage> IpcMessage::from_line(std::string_view line) {
  auto parsed = base::parse_json(base::trim_white_space(line), kLineReading);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& object = *parsed;
  const auto v = object.find("v");
  const auto kind = object.find("kind");
  const auto payload = object.find("payload");
  if (v == object.end() || kind == object.end() || payload == object.end()) return std::nullopt;
  const auto version = version_of(*v);
  // An empty version also compares unequal, so this refuses unreadable and unsupported versions
  // alike.
  if (version != kProtocolVersion || !kind->is_string()) return std::nullopt;
  return IpcMessage{*version, kind->get<std::string>(), *payload};
}

}  // namespace tq::drived

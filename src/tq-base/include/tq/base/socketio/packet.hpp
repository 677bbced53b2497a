#pragma once

// The two layers of a Socket.IO link as text frames: Engine.IO 4 packets (one per WebSocket
// frame, a one-digit type and its data), and inside Engine.IO messages the Socket.IO 5 packets
// ("2/staff,7[...]": type, attachment count, namespace, acknowledgement id, JSON data).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tq::base::socketio {

enum class EnginePacketType { open = 0, close = 1, ping = 2, pong = 3, message = 4, upgrade = 5, noop = 6 };

struct EnginePacket {
  EnginePacketType type = EnginePacketType::noop;
  std::string data;
};

// None for an empty frame or an unknown type digit.
std::optional<EnginePacket> read_engine_packet(std::string_view frame);
std::string engine_frame(EnginePacketType type, std::string_view data = {});

enum class PacketType {
  connect = 0,
  disconnect = 1,
  event = 2,
  ack = 3,
  connect_error = 4,
  binary_event = 5,
  binary_ack = 6,
};

struct Packet {
  PacketType type = PacketType::event;
  std::string name_space = "/";
  std::optional<std::uint64_t> id;
  // Discarded when the packet carries no data.
  nlohmann::json data = nlohmann::json(nlohmann::json::value_t::discarded);
  std::size_t attachments = 0;
};

// None for anything that is not a well-formed packet (unknown type, JSON that parse_json
// refuses, nesting too deep included).
std::optional<Packet> read_packet(std::string_view text);
// The packet as the data of an Engine.IO message; the namespace "/" is left out.
std::string packet_text(const Packet& packet);

}  // namespace tq::base::socketio

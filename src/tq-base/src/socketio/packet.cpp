/*
 * Translates between text frames and two packet layers: an Engine.IO frame is a type digit and its
 * data, and the data of a message frame is a Socket.IO packet. Writing puts the fields in the
 * order in which reading takes them: type, attachment count, namespace, id, data. Malformed text
 * reads as nothing.
 */
#include "tq/base/socketio/packet.hpp"

#include "tq/base/ascii_text.hpp"
#include "tq/base/json_reader.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::base::socketio {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at the front of `text` and drops them; none when there are none or they
// overflow.
std::optional<std::uint64_t> take_number(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && is_digit(text[length])) ++length;
  // The text is shortened only when a value comes out, so a failed read leaves it untouched.
  const auto value = decimal_number<std::uint64_t>(text.substr(0, length));
  if (value) text.remove_prefix(length);
  return value;
}

bool carries_attachments(PacketType type) {
  return type == PacketType::binary_event || type == PacketType::binary_ack;
}

}  // namespace

std::optional<EnginePacket> read_engine_packet(std::string_view frame) {
  if (frame.empty() || frame.front() < '0' || frame.front() > '6') return std::nullopt;
  return EnginePacket{static_cast<EnginePacketType>(frame.front() - '0'), std::string(frame.substr(1))};
}

std::string engine_frame(EnginePacketType type, std::string_view data) {
  std::string frame(1, static_cast<char>('0' + static_cast<int>(type)));
  frame.append(data);
  return frame;
}

std::optional<Packet> read_packet(std::string_view text) {
  if (text.empty() || text.front() < '0' || text.front() > '6') return std::nullopt;
  Packet packet;
  packet.type = static_cast<PacketType>(text.front() - '0');
  text.remove_prefix(1);
  if (carries_attachments(packet.type)) {
    // Binary types put the attachment count and a dash before everything else: 51-["a"] announces
    // one attachment.
    const auto count = take_number(text);
    if (!count || text.empty() || text.front() != '-') return std::nullopt;
    packet.attachments = static_cast<std::size_t>(*count);
    text.remove_prefix(1);
  }
  if (!text.empty() && text.front() == '/') {
    // In 2/chat,7["hi"] the namespace is /chat, the id 7 and the data ["hi"]. Without a comma the
    // whole rest is the namespace.
    const auto comma = text.find(',');
    packet.name_space = std::string(text.substr(0, comma));
    text.remove_prefix(comma == std::string_view::npos ? text.size() : comma + 1);
  }
  // A digit here is taken as the id, so data must not begin with one.
  if (!text.empty() && is_digit(text.front())) {
    packet.id = take_number(text);
    if (!packet.id) return std::nullopt;
  }
  if (!text.empty()) {
    auto data = parse_json(text, kLastValueWinsEverywhere);
    if (!data) return std::nullopt;
    packet.data = std::move(*data);
  }
  return packet;
}

std::string packet_text(const Packet& packet) {
  std::string text(1, static_cast<char>('0' + static_cast<int>(packet.type)));
  if (carries_attachments(packet.type)) text += std::to_string(packet.attachments) + "-";
  if (packet.name_space != "/") text += packet.name_space + ",";
  if (packet.id) text += std::to_string(*packet.id);
  // A discarded value means no data at all; a null would still be written.
  if (!packet.data.is_discarded()) text += to_compact_json(packet.data);
  return text;
}

}  // namespace tq::base::socketio

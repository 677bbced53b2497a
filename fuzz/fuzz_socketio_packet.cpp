// A frame of the realtime link, read as an Engine.IO packet and the Socket.IO packet it may
// carry. Properties: an Engine.IO frame writes back as it came; a packet whose data is an
// object or an array (all the service sends) reads back the same from its own text; nothing
// read nests deeper than the strict reader's limit.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "json_depth.hpp"
#include "tq/base/json_reader.hpp"
#include "tq/base/socketio/packet.hpp"

namespace {

using tq::fuzz::depth_of;
using tq::fuzz::require;
namespace socketio = tq::base::socketio;

bool same_packet(const socketio::Packet& left, const socketio::Packet& right) {
  return left.type == right.type && left.name_space == right.name_space && left.id == right.id &&
         left.attachments == right.attachments && left.data.is_discarded() == right.data.is_discarded() &&
         (left.data.is_discarded() || left.data == right.data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view frame(reinterpret_cast<const char*>(data), size);
  const auto engine = socketio::read_engine_packet(frame);
  if (!engine) return 0;
  require(socketio::engine_frame(engine->type, engine->data) == frame, "an Engine.IO frame writes back as it came");
  const auto packet = socketio::read_packet(engine->data);
  if (!packet) return 0;
  if (!packet->data.is_discarded()) {
    require(depth_of(packet->data) <= tq::base::kMaxJsonDepth, "a packet's data stays within the depth limit");
    // A bare number would merge with the acknowledgement id written before it.
    if (!packet->data.is_structured()) return 0;
  }
  const auto again = socketio::read_packet(socketio::packet_text(*packet));
  require(again && same_packet(*again, *packet), "a packet reads back from its own text");
  return 0;
}

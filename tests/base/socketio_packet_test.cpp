// Socket.IO packets as the server writes them and as the client sends them.

#include <gtest/gtest.h>

#include "tq/base/socketio/packet.hpp"

namespace tq::base::socketio {
namespace {

using nlohmann::json;

TEST(SocketIoPacketTest, ReadsThePacketsAServerSends) {
  struct Case {
    const char* text;
    PacketType type;
    const char* name_space;
    std::optional<std::uint64_t> id;
    const char* data;  // nullptr: no data
    std::size_t attachments;
  };
  // The parts are optional and come in a fixed order. In 3/staff,12[...] the type is 3, the
  // namespace runs up to the comma, the id is 12 and the JSON follows. In 51-/staff,... the type
  // is 5 and the 1 before the dash counts the attachments. Without a namespace the packet belongs
  // to "/".
  const Case cases[] = {
      {R"(0/staff,{"sid":"abc"})", PacketType::connect, "/staff", std::nullopt, R"({"sid":"abc"})", 0},
      {R"(4/staff,{"message":"no"})", PacketType::connect_error, "/staff", std::nullopt, R"({"message":"no"})", 0},
      {R"(2/staff,["chat.message",{"a":1}])", PacketType::event, "/staff", std::nullopt, R"(["chat.message",{"a":1}])", 0},
      {R"(2["x"])", PacketType::event, "/", std::nullopt, R"(["x"])", 0},
      {R"(3/staff,12[{"ok":true}])", PacketType::ack, "/staff", 12, R"([{"ok":true}])", 0},
      {R"(51-/staff,["b",{"_placeholder":true,"num":0}])", PacketType::binary_event, "/staff", std::nullopt,
       R"(["b",{"_placeholder":true,"num":0}])", 1},
      {"1/staff,", PacketType::disconnect, "/staff", std::nullopt, nullptr, 0},
      {"1", PacketType::disconnect, "/", std::nullopt, nullptr, 0},
  };
  for (const auto& tested : cases) {
    const auto packet = read_packet(tested.text);
    // Stops here on a refused packet, because the checks below dereference it.
    ASSERT_TRUE(packet) << tested.text;
    EXPECT_EQ(packet->type, tested.type) << tested.text;
    EXPECT_EQ(packet->name_space, tested.name_space) << tested.text;
    EXPECT_EQ(packet->id, tested.id) << tested.text;
    EXPECT_EQ(packet->attachments, tested.attachments) << tested.text;
    if (tested.data) {
      EXPECT_EQ(packet->data, json::parse(tested.data)) << tested.text;
    } else {
      // Absent data is a discarded JSON value, which differs from a JSON null the server might
      // send.
      EXPECT_TRUE(packet->data.is_discarded()) << tested.text;
    }
  }
}

TEST(SocketIoPacketTest, RefusesMalformedPackets) {
  // In turn: no type, an unknown type digit, no digit at all, JSON that never closes, a binary
  // event without its attachment count, and an id too large for 64 bits.
  for (const char* text : {"", "7", "x", R"(2/staff,[unclosed)", "5/staff,[]", "299999999999999999999999[]"}) {
    EXPECT_FALSE(read_packet(text)) << text;
  }
}

// A server's JSON nests no deeper than the strict reader's limit; a repeated key keeps its last
// value, as the payload is any JSON value.
TEST(SocketIoPacketTest, ReadsItsJsonWithTheReadersDepthLimit) {
  // The event's own array adds one level, so a depth of 127 makes 128 levels in all, the deepest
  // that is accepted, and 128 makes 129.
  const auto event_nested = [](std::size_t depth) {
    return R"(2/staff,["notify.badge",)" + std::string(depth, '[') + std::string(depth, ']') + "]";
  };
  EXPECT_TRUE(read_packet(event_nested(127)));
  EXPECT_FALSE(read_packet(event_nested(128)));
  EXPECT_FALSE(read_packet(event_nested(100'000)));
  const auto repeated = read_packet(R"(2/staff,["chat.message",{"a":1,"a":2}])");
  ASSERT_TRUE(repeated);
  EXPECT_EQ(repeated->data[1]["a"], 2);
}

TEST(SocketIoPacketTest, WritesWhatItReads) {
  Packet join;
  join.type = PacketType::connect;
  join.name_space = "/staff";
  // The quotes inside the ticket must come out escaped, or the packet would not be valid JSON.
  join.data = json{{"ticket", "t-\"1\""}};
  EXPECT_EQ(packet_text(join), R"(0/staff,{"ticket":"t-\"1\""})");

  Packet emit;
  emit.name_space = "/staff";
  // Zero is a real id and must be written; only an empty optional means that no id is sent. The
  // type is left at its default, which the expected text shows to be an event.
  emit.id = 0;
  emit.data = json::array({"join", json{{"accountId", ""}}});
  EXPECT_EQ(packet_text(emit), R"(2/staff,0["join",{"accountId":""}])");
  const auto read = read_packet(packet_text(emit));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->id, 0u);
  EXPECT_EQ(read->data, emit.data);

  Packet leave;
  leave.type = PacketType::disconnect;
  // The default namespace and the absent data are both left out, which leaves the type digit
  // alone.
  EXPECT_EQ(packet_text(leave), "1");
}

TEST(SocketIoPacketTest, EngineFramesCarryATypeDigit) {
  EXPECT_EQ(engine_frame(EnginePacketType::pong), "3");
  // The 4 is the engine's message type and the 2 already belongs to the Socket.IO packet it
  // carries.
  EXPECT_EQ(engine_frame(EnginePacketType::message, "2[]"), "42[]");
  const auto open = read_engine_packet(R"(0{"sid":"s","pingInterval":25000})");
  ASSERT_TRUE(open);
  EXPECT_EQ(open->type, EnginePacketType::open);
  EXPECT_EQ(open->data, R"({"sid":"s","pingInterval":25000})");
  // An empty frame has no type digit, and 9 is not a known type.
  EXPECT_FALSE(read_engine_packet(""));
  EXPECT_FALSE(read_engine_packet("9"));
}

}  // namespace
}  // namespace tq::base::socketio

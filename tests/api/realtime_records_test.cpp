// The realtime link's small pieces: where it connects, how a ticket reply reads and how an
// event is written for the listener.

#include <gtest/gtest.h>

#include "tq/api/realtime/realtime_client.hpp"
#include "tq/api/realtime/rt_event.hpp"
#include "tq/api/realtime/ticket_response_json.hpp"

namespace tq::api {
namespace {

// However many slashes end the base, a single one separates it from rt: the third case loses
// three. A port and a path in the base stay as they are.
TEST(RealtimeRecordsTest, LinkAddressIsTheBaseWithoutTrailingSlashesThenRt) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://firm.example", "https://firm.example/rt/"},
      {"https://firm.example/", "https://firm.example/rt/"},
      {"https://firm.example/api/v1///", "https://firm.example/api/v1/rt/"},
      {"https://firm.example:8443/api", "https://firm.example:8443/api/rt/"},
  };
  for (const auto& [base, url] : cases) EXPECT_EQ(rt_url(base), url) << base;
}

TEST(RealtimeRecordsTest, TicketReplyReads) {
  const auto plain = base::decode_json<TicketResponse>(R"({"ticket":"t1","expiresInSeconds":30,"other":1})");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->ticket, "t1");
  EXPECT_EQ(plain->expires_in_seconds, 30);
  // Without expiresInSeconds the lifetime reads as 0, whereas an explicit null is refused below.
  const auto without_lifetime = base::decode_json<TicketResponse>(R"({"ticket":"t2"})");
  ASSERT_TRUE(without_lifetime);
  EXPECT_EQ(without_lifetime->expires_in_seconds, 0);
  // An array is read by position, ticket first and lifetime second.
  const auto positional = base::decode_json<TicketResponse>(R"(["t3",5])");
  ASSERT_TRUE(positional);
  EXPECT_EQ(positional->ticket, "t3");
  EXPECT_EQ(positional->expires_in_seconds, 5);
  // The ticket must be there, must not be null and may occur only once, while an unknown key such
  // as other above is ignored.
  for (const char* refused : {R"({"expiresInSeconds":30})", R"({"ticket":null})", R"({"ticket":"a","ticket":"b"})",
                              R"({"ticket":"a","expiresInSeconds":null})"}) {
    EXPECT_FALSE(base::decode_json<TicketResponse>(refused)) << refused;
  }
}

TEST(RealtimeRecordsTest, EventJsonKeepsKeyOrderWritesPresentEmptyIdsAndEscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(rt_event_json({.event = "chat.message", .account_id = "A1", .thread_id = "T7", .at = "X"}),
            R"({"event":"chat.message","account_id":"A1","thread_id":"T7","at":"X"})");
  EXPECT_EQ(rt_event_json({.event = "timer.state", .account_id = std::nullopt, .thread_id = "", .at = ""}),
            R"({"event":"timer.state","thread_id":"","at":""})");
  EXPECT_EQ(rt_event_json({.event = "a\"b\\c\n\x01", .account_id = "Ä/é", .thread_id = std::nullopt, .at = ""}),
            "{\"event\":\"a\\\"b\\\\c\\n\\u0001\",\"account_id\":\"Ä/é\",\"at\":\"\"}");
}

}  // namespace
}  // namespace tq::api

// The exported unread-notification summary against the fake firm.

#include <gtest/gtest.h>

#include <fstream>
#include <tq/ffi.hpp>

#include "tq/testing/fake_conversations.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

using tq::FfiError;
using tq::testing::FakeNotification;
using tq::testing::Reply;

// Feeds an exported core unread-notification replies and checks the summary made of them: a count
// and, when there is one, the newest item. One test uses the fake's own list; the others call
// reply() to fix the exact JSON, which lets them probe how strictly it is read. The core is a
// member shared by all the steps of a test, so several replies can be tried in turn against the
// same core.
class TqCoreNotificationsTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override {
    register_device();
    // No "/v1" here: the fake below is mounted with an empty prefix, and the two must agree.
    core_ = tq::testing::make_test_core(firm_.base_url(), firm_.base_url(), dir_.path());
  }
  void TearDown() override {
    // As a member, the core would outlive TearDown. It is dropped here so that its background work
    // ends before the base resets the fake.
    core_.reset();
    TqCoreFixture::TearDown();
  }

  void reply(std::string body) { firm_.always("GET", "/notifications", Reply::json(200, std::move(body))); }

  tq::testing::FakeConversations model_{firm_, ""};
  std::shared_ptr<tq::TqCore> core_;
};

TEST_F(TqCoreNotificationsTest, SummarisesTheNewestUnreadNotification) {
  // With nothing stored, the call succeeds with a count of 0 and no newest item.
  EXPECT_EQ(core_->unread_notifications().get().value(), (tq::UnreadNotificationsResult{0, std::nullopt}));
  model_.add_notification(FakeNotification{.id = "n-1", .event_type = "chat.message", .account_id = "a-1",
                                           .payload_json = R"({"threadId":"t-1","messageId":"m-1"})"});
  model_.add_notification(FakeNotification{.id = "n-2", .event_type = "sms.inbound",
                                           .payload_json = R"({"threadId":"x-1","contactName":"Ana","isInternal":true})"});
  // Added last but already read, so it is neither counted nor taken as the newest: three are
  // stored, the count is 2 and n-2 is shown.
  model_.add_notification(FakeNotification{.id = "n-0", .event_type = "old", .read = true});

  auto summary = core_->unread_notifications().get();

  ASSERT_TRUE(summary) << summary.error().to_string();
  EXPECT_EQ(firm_.requests().back().target, "/notifications?unread=true");
  EXPECT_EQ(summary->unread_count, 2);
  EXPECT_EQ(summary->newest, (tq::NotificationResult{.id = "n-2", .event_type = "sms.inbound",
                                                     .created_at = "2026-01-01T00:00:00Z", .thread_id = "x-1",
                                                     .contact_name = "Ana", .is_internal = true}));
}

TEST_F(TqCoreNotificationsTest, TakesOnlyNonEmptyPayloadTextsAndATrueFlag) {
  // The fields every case shares, without braces; each case adds its own after them and the loop
  // closes the object.
  const std::string item = R"("id":"n","eventType":"e","createdAt":"t")";
  struct Case {
    std::string fields;
    tq::NotificationResult newest;
  };
  // The first case mixes both rules: an empty accountId on the item is kept as an empty text,
  // while in the payload an empty threadId, the text "true" and the number 7 are all dropped. A
  // payload that is a bare text gives nothing.
  const Case cases[] = {
      {R"(,"accountId":"","payload":{"threadId":"","messageId":"m1","isInternal":"true","contactName":7})",
       {.id = "n", .event_type = "e", .account_id = "", .created_at = "t", .message_id = "m1"}},
      {R"(,"accountId":null)", {.id = "n", .event_type = "e", .created_at = "t"}},
      {R"(,"payload":"threadId")", {.id = "n", .event_type = "e", .created_at = "t"}},
      {R"(,"payload":{"isInternal":false,"threadId":null})", {.id = "n", .event_type = "e", .created_at = "t"}},
      // The payload is any JSON value: a key given twice in it keeps its last value.
      {R"(,"payload":{"threadId":"t-1","threadId":"t-2","meta":{"k":1,"k":2}})",
       {.id = "n", .event_type = "e", .created_at = "t", .thread_id = "t-2"}},
  };
  for (const auto& c : cases) {
    reply(R"({"items":[{)" + item + c.fields + R"(}],"unreadCount":1})");
    auto summary = core_->unread_notifications().get();
    ASSERT_TRUE(summary) << c.fields << ": " << summary.error().to_string();
    EXPECT_EQ(summary->newest, c.newest) << c.fields;
  }
}

TEST_F(TqCoreNotificationsTest, HoldsTheCountInside32Bits) {
  struct Case {
    std::string count;
    std::int32_t shown;
  };
  // Counts outside the range are held at its nearest end: 3000000000 becomes 2147483647. The
  // lowest value is written as a subtraction because 2147483648 alone does not fit a 32-bit int.
  for (const auto& c : {Case{"3000000000", 2147483647}, Case{"-3000000000", -2147483647 - 1}, Case{"-1", -1},
                        Case{"2147483647", 2147483647}, Case{"-2147483648", -2147483647 - 1}}) {
    reply(R"({"items":[],"unreadCount":)" + c.count + "}");
    EXPECT_EQ(core_->unread_notifications().get().value().unread_count, c.shown) << c.count;
  }
}

TEST_F(TqCoreNotificationsTest, EveryItemMustReadThoughOnlyTheFirstIsUsed) {
  const std::string url = firm_.base_url() + "/notifications?unread=true";
  // Each reply has one defect: a second item without createdAt, a count of 1.0, no items, null
  // items, and items given twice. Unlike a repeated key inside a payload, a repeated key at this
  // level fails the whole reply.
  for (const std::string bad :
       {R"({"items":[{"id":"n","eventType":"e","createdAt":"t"},{"id":"n2","eventType":"e"}],"unreadCount":2})",
        R"({"items":[],"unreadCount":1.0})", R"({"unreadCount":0})", R"({"items":null,"unreadCount":0})",
        R"({"items":[],"unreadCount":0,"items":[]})"}) {
    reply(bad);
    EXPECT_EQ(core_->unread_notifications().get().error(),
              FfiError::failed("transport: error decoding response body for url (" + url + ")"))
        << bad;
  }
  // Records may also come as arrays, read by position: the outer pair is items and count, and the
  // item's sixth value is createdAt.
  reply(R"([[["n","e",null,null,null,"t"]],4])");
  EXPECT_EQ(core_->unread_notifications().get().value().newest->created_at, "t");
}

TEST_F(TqCoreNotificationsTest, RefusalsKeepTheServicesText) {
  firm_.always("GET", "/notifications", Reply::json(403, R"({"title":"no inbox"})"));
  EXPECT_EQ(core_->unread_notifications().get().error(), FfiError::rejected(R"(http 403: {"title":"no inbox"})"));
}

}  // namespace

// The exported SMS operations against the fake firm's conversations.

#include <gtest/gtest.h>

#include <fstream>
#include <tq/ffi.hpp>

#include "tq/testing/fake_conversations.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

using tq::FfiError;
using tq::testing::FakeSmsText;
using tq::testing::FakeSmsThread;
using tq::testing::FakeStaffMember;
using tq::testing::Reply;

// These tests call the SMS operations on a core whose firm is a fake that keeps conversations, and
// compare both the requests sent and the results read back. Every test starts from the same two
// threads: one linked to a contact and an account with a single unread text, and one with neither
// links nor texts. Where the fake's own behaviour is not wanted, a scripted or standing reply
// takes over the route. Sending and opening change the fake's state, so the order of calls within
// a test matters.
class TqCoreSmsTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override {
    // The device is registered before the core is built, so the core starts with a registration in
    // place.
    register_device();
    core_ = tq::testing::make_test_core(firm_.base_url(), firm_.base_url(), dir_.path());
    texts_.add_sms_thread(FakeSmsThread{.id = "x-linked", .phone_e164 = "+15550001",
                                        .contact = FakeStaffMember{"c-1", "Ana"},
                                        .account = FakeStaffMember{"a-1", "Acme"}});
    texts_.add_sms_text("x-linked", FakeSmsText{.body = "Are we done?"});
    // This thread is added last and is listed first, which the paging test below relies on.
    texts_.add_sms_thread(FakeSmsThread{.id = "x-loose", .phone_e164 = "+15550002"});
  }
  void TearDown() override {
    // The test's reference to the core is dropped before the base fixture takes down what the core
    // was using.
    core_.reset();
    TqCoreFixture::TearDown();
  }

  // Needs at least one recorded request, since back() on an empty list is undefined.
  std::string last_target() const { return firm_.requests().back().target; }

  // Built on firm_, which belongs to the base class and so is constructed before this member and
  // destroyed after it.
  tq::testing::FakeConversations texts_{firm_, ""};
  std::shared_ptr<tq::TqCore> core_;
};

TEST_F(TqCoreSmsTest, ThreadsAskWithFilterLimitAndCursorInThatOrder) {
  struct Case {
    tq::SmsFilterInput filter;
    std::optional<std::string> cursor;
    std::uint32_t limit;
    std::string target;
  };
  // The limit is held between 1 and 100: 250 and 101 go out as 100, 0 goes out as 1, and 100 is
  // unchanged. An empty cursor is left out just like an absent one.
  for (const auto& c : {Case{tq::SmsFilterInput::Unread, std::nullopt, 250, "/sms/threads?filter=unread&limit=100"},
                        Case{tq::SmsFilterInput::All, "", 0, "/sms/threads?filter=all&limit=1"},
                        Case{tq::SmsFilterInput::All, "after/1", 100, "/sms/threads?filter=all&limit=100&cursor=after%2F1"},
                        Case{tq::SmsFilterInput::Unlinked, std::nullopt, 101, "/sms/threads?filter=unlinked&limit=100"}}) {
    EXPECT_TRUE(core_->sms_threads(c.filter, c.cursor, c.limit).get());
    EXPECT_EQ(last_target(), c.target);
  }
  firm_.script("GET", "/sms/threads", Reply::json(200, R"({"threads":[]})"));
  EXPECT_TRUE(core_->sms_threads(tq::SmsFilterInput::All, " a+b/", 5).get());
  // In the query a space becomes "+", so a real plus has to become %2B or the service would read
  // it back as a space. The leading space also shows that a cursor is not trimmed.
  EXPECT_EQ(last_target(), "/sms/threads?filter=all&limit=5&cursor=+a%2Bb%2F");
}

TEST_F(TqCoreSmsTest, ThreadsComeBackAsTheServiceListsThem) {
  // Pages of one thread force a cursor, which is then handed back unchanged to fetch the second
  // page.
  auto first = core_->sms_threads(tq::SmsFilterInput::All, std::nullopt, 1).get();
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_EQ(first->threads.size(), 1u);
  EXPECT_EQ(first->threads[0].id, "x-loose");
  EXPECT_EQ(first->threads[0].account_id, std::nullopt);
  EXPECT_EQ(first->threads[0].contact_name, std::nullopt);
  ASSERT_TRUE(first->next_cursor);

  auto second = core_->sms_threads(tq::SmsFilterInput::All, first->next_cursor, 1).get();
  ASSERT_TRUE(second) << second.error().to_string();
  ASSERT_EQ(second->threads.size(), 1u);
  // The last-message fields and the unread count come from the one text added in SetUp. That text
  // names no direction, so "inbound" is the fake's default.
  EXPECT_EQ(second->threads[0], (tq::SmsThreadResult{.id = "x-linked", .phone_e164 = "+15550001", .contact_id = "c-1",
                                                     .contact_name = "Ana", .account_id = "a-1", .account_name = "Acme",
                                                     .last_message_at = "2026-01-01T00:00:01Z",
                                                     .last_message_preview = "Are we done?",
                                                     .last_direction = "inbound", .unread_count = 1}));
  // The missing cursor is how the host learns that this was the last page.
  EXPECT_EQ(second->next_cursor, std::nullopt);

  auto unlinked = core_->sms_threads(tq::SmsFilterInput::Unlinked, std::nullopt, 20).get();
  ASSERT_EQ(unlinked.value().threads.size(), 1u);
  EXPECT_EQ(unlinked->threads[0].id, "x-loose");
  auto unread = core_->sms_threads(tq::SmsFilterInput::Unread, std::nullopt, 20).get();
  ASSERT_EQ(unread.value().threads.size(), 1u);
  EXPECT_EQ(unread->threads[0].id, "x-linked");
}

TEST_F(TqCoreSmsTest, TheReplyIsReadStrictly) {
  // The closing brace is left off on purpose, so that each case can append its own fields and
  // close the object itself.
  const std::string thread = R"({"id":"x","phoneE164":"+1","lastMessageAt":"t")";
  firm_.script("GET", "/sms/threads",
               Reply::json(200, R"({"threads":[)" + thread + R"(,"contact":null,"extra":[1]}],"nextCursor":null})"));
  auto defaults = core_->sms_threads(tq::SmsFilterInput::All, std::nullopt, 5).get();
  ASSERT_TRUE(defaults) << defaults.error().to_string();
  // Fields that are absent take the defaults of the result type. A null contact or nextCursor
  // counts as absent, and the unknown "extra" is skipped.
  EXPECT_EQ(defaults->threads.at(0), (tq::SmsThreadResult{.id = "x", .phone_e164 = "+1", .last_message_at = "t"}));

  // Absent and null are not the same for the counters and flags: a thread without unreadCount
  // reads, one with a null unreadCount fails. The other cases are a contact with only an id, a
  // fraction for a count, a null preview, a key given twice, and a thread without lastMessageAt.
  for (const std::string& bad :
       {thread + R"(,"contact":{"id":"c"}})", thread + R"(,"unreadCount":null})", thread + R"(,"optedOut":null})",
        thread + R"(,"unreadCount":1.5})", thread + R"(,"lastMessagePreview":null})",
        thread + R"(,"optedOut":true,"optedOut":false})",
        std::string(R"({"id":"x","phoneE164":"+1"})")}) {
    firm_.always("GET", "/sms/threads", Reply::json(200, R"({"threads":[)" + bad + "]}"));
    const auto read = core_->sms_threads(tq::SmsFilterInput::All, std::nullopt, 5).get();
    ASSERT_FALSE(read) << bad;
    EXPECT_EQ(read.error().kind(), FfiError::Kind::Failed) << bad;
  }
}

TEST_F(TqCoreSmsTest, OpeningAConversationReadsItAndShowsWhoSentEachText) {
  // Together with the text from SetUp and the one sent next, this fixes the order checked below:
  // inbound first, automated second, the host's own third.
  texts_.add_sms_text("x-linked", FakeSmsText{.direction = "outbound", .body = "Yes", .automated = true});
  ASSERT_TRUE(core_->sms_send("x-linked", " \n Thanks!\t").get());
  EXPECT_EQ(core_->sms_unread_count().get().value(), 1);

  auto opened = core_->sms_thread("x-linked").get();

  ASSERT_TRUE(opened) << opened.error().to_string();
  // The opened thread still carries the count from before it was read, 1, while the separate count
  // afterwards is 0. A host that shows the returned number would be showing the old one.
  EXPECT_EQ(opened->thread.unread_count, 1);
  ASSERT_EQ(opened->messages.size(), 3u);
  EXPECT_FALSE(opened->messages[0].automated);
  EXPECT_EQ(opened->messages[0].sent_by_name, std::nullopt);
  EXPECT_TRUE(opened->messages[1].automated);
  EXPECT_EQ(opened->messages[2].body, "Thanks!");
  EXPECT_EQ(opened->messages[2].sent_by_name, "Me");
  EXPECT_EQ(core_->sms_unread_count().get().value(), 0);
}

TEST_F(TqCoreSmsTest, ATextIsReadAsSentWithItsAutomatedMark) {
  // Only the shared fields, without braces, so the same text can be built once with a
  // notificationTemplate and once with a null one.
  const std::string text = R"("id":"m","direction":"outbound","body":"b","status":"failed","createdAt":"t")";
  firm_.script("GET", "/sms/threads/x-9",
               Reply::json(200, R"({"thread":{"id":"x-9","phoneE164":"+1","lastMessageAt":"t"},"messages":[)"
                                R"({)" + text + R"(,"notificationTemplate":"","errorCode":"30007","sentBy":)"
                                R"({"id":"s-2","name":"Bo"}},{)" + text + R"(,"notificationTemplate":null}]})"));
  auto read = core_->sms_thread("x-9").get();
  ASSERT_TRUE(read) << read.error().to_string();
  // The mark depends on whether notificationTemplate is present, not on what it says: the empty
  // string makes the text automated, and the null in the second message does not.
  EXPECT_EQ(read->messages.at(0), (tq::SmsMessageResult{.id = "m", .direction = "outbound", .body = "b",
                                                        .status = "failed", .error_code = "30007",
                                                        .sent_by_name = "Bo", .automated = true, .created_at = "t"}));
  EXPECT_FALSE(read->messages.at(1).automated);

  // This message has no createdAt, and that alone is enough to lose the whole conversation.
  firm_.script("GET", "/sms/threads/x-8",
               Reply::json(200, R"({"thread":{"id":"x-8","phoneE164":"+1","lastMessageAt":"t"},"messages":[)"
                                R"({"id":"m","direction":"in","body":"b","status":"s"}]})"));
  EXPECT_EQ(core_->sms_thread("x-8").get().error().kind(), FfiError::Kind::Failed);
}

TEST_F(TqCoreSmsTest, SendTrimsTheBodyAndIsNeverRepeated) {
  // Trimming covers Unicode white space, here an em space at the end, as well as line breaks and
  // plain spaces. Spaces inside the text stay.
  auto sent = core_->sms_send("x-linked", "\r\n  On my way \u2003").get();
  ASSERT_TRUE(sent) << sent.error().to_string();
  EXPECT_EQ(firm_.requests_for("POST", "/sms/threads/x-linked/messages").at(0).body, R"({"body":"On my way"})");
  EXPECT_EQ(sent->status, "queued");
  EXPECT_EQ(texts_.sms_texts_of("x-linked").back().body, "On my way");

  // A blank body is not stopped in the core. It is trimmed to an empty string and sent, and the
  // refusal comes back from the service, as the second recorded request shows.
  EXPECT_EQ(core_->sms_send("x-linked", "  ").get().error(), FfiError::rejected("Message body is required."));
  EXPECT_EQ(firm_.requests_for("POST", "/sms/threads/x-linked/messages").at(1).body, R"({"body":""})");

  firm_.always("POST", "/sms/threads/x-linked/messages", Reply{.status = 503, .headers = {{"Retry-After", "0"}}});
  EXPECT_EQ(core_->sms_send("x-linked", "again").get().error().kind(), FfiError::Kind::Failed);
  // Two sends came before the 503, so a total of three means the failed one went out once. A
  // repeat could text the recipient twice.
  EXPECT_EQ(firm_.requests_for("POST", "/sms/threads/x-linked/messages").size(), 3u);
}

TEST_F(TqCoreSmsTest, RefusalsAreSentences) {
  // A 404 gives this one sentence on each of the SMS routes tried here, whatever its body holds:
  // the empty object and the missing body below read the same.
  const std::string gone = "This conversation is no longer available.";
  EXPECT_EQ(core_->sms_thread("x-none").get().error(), FfiError::rejected(gone));
  EXPECT_EQ(core_->sms_send("x-none", "hi").get().error(), FfiError::rejected(gone));
  firm_.script("GET", "/sms/unread-count", Reply::json(404, "{}"));
  EXPECT_EQ(core_->sms_unread_count().get().error(), FfiError::rejected(gone));
  firm_.script("GET", "/sms/threads", Reply{.status = 404});
  EXPECT_EQ(core_->sms_threads(tq::SmsFilterInput::All, std::nullopt, 5).get().error(), FfiError::rejected(gone));

  texts_.add_sms_thread(FakeSmsThread{.id = "x-stop", .phone_e164 = "+1", .opted_out = true});
  // A refusal other than a 404 keeps its own wording, so the host can tell an opted-out recipient
  // from a conversation that is gone.
  EXPECT_EQ(core_->sms_send("x-stop", "hi").get().error(), FfiError::rejected("Recipient opted out of texts."));
  EXPECT_EQ(core_->sms_thread("..").get().error(), FfiError::rejected("The conversation id is not valid."));
}

TEST_F(TqCoreSmsTest, TheUnreadCountIsTheServicesNumber) {
  firm_.script("GET", "/sms/unread-count", Reply::json(200, R"({"unreadThreads":-3})"));
  firm_.script("GET", "/sms/unread-count", Reply::json(200, R"({"other":1})"));
  // The number is passed on without a lower bound, so even -3 reaches the host. A reply without
  // the key is an error and not a zero.
  EXPECT_EQ(core_->sms_unread_count().get().value(), -3);
  EXPECT_EQ(core_->sms_unread_count().get().error().kind(), FfiError::Kind::Failed);
}

}  // namespace

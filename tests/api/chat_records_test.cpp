// The chat service's thread and message replies as the core reads and converts them.

#include <gtest/gtest.h>

#include <string>

#include "tq/api/messages/chat_records_json.hpp"

namespace tq::api {
namespace {

// The extra text lands just before the closing brace, so it must be empty or start with a comma.
// The four keys written here already count as given: adding another "id" makes a repeated key
// instead of replacing the first.
std::string message_json(std::string extra) {
  return R"({"id":"m-1","authorKind":"staff","authorId":"s-1","createdAt":"t1")" + extra + "}";
}

// Runs the same two steps as a real reply: decode the JSON into the wire record, then convert that
// record by moving out of it. The decode error is passed on unchanged, so tests can print it or
// just check that the read failed.
std::expected<ChatMessage, base::JsonError> message(std::string extra) {
  auto wire = base::decode_json<WireMessage>(message_json(std::move(extra)));
  if (!wire) return std::unexpected(wire.error());
  return std::move(*wire).into_message();
}

// Like message(), but for a thread. into_thread() yields a plain ChatThread, so a failure seen by
// the tests comes from decoding, including the decoding of nested messages. The subject is already
// set here, which is why an extra "subject" counts as a repeat.
std::expected<ChatThread, base::JsonError> thread(std::string extra) {
  auto wire = base::decode_json<WireThread>(R"({"id":"t-1","accountId":"a-1","subject":"Tax")" + extra + "}");
  if (!wire) return std::unexpected(wire.error());
  return std::move(*wire).into_thread();
}

TEST(ChatRecords, AMessageTakesItsDefaults) {
  const auto read = message("");
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(*read, (ChatMessage{.id = "m-1", .author_kind = "staff", .author_id = "s-1", .created_at = "t1"}));
}

// Both messages carry the id m-1, so the text tells which one survived. A null deletedAt counts as
// not deleted, and "hi" is drawn out of the nested paragraph of the rich body.
TEST(ChatRecords, AThreadDropsDeletedMessagesOnly) {
  const auto read = thread(R"(,"messages":[)" + message_json(R"(,"deletedAt":"t2")") + "," +
                           message_json(R"(,"deletedAt":null,"bodyRich":{"type":"doc","content":[{"type":"paragraph",)"
                                        R"("content":[{"type":"text","text":"hi"}]}]})") +
                           "]");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->messages.size(), 1u);
  EXPECT_EQ(read->messages[0].text, "hi");
}

// The deletion filter belongs to the thread conversion. A message read by itself must still
// succeed with a deletion time, or a reply about that one message would be lost.
TEST(ChatRecords, ASingleMessageIsNeverFilteredForItsDeletion) {
  EXPECT_TRUE(message(R"(,"deletedAt":"t2")"));
}

// Archived needs the exact lower-case status, while done and urgent ask only whether a time is
// present. An empty string therefore sets urgent, and null sets nothing.
TEST(ChatRecords, ThreadFlagsComeFromExactStatusAndPresentTimes) {
  struct Case {
    std::string extra;
    bool archived, done, urgent;
  };
  for (const auto& c : {Case{R"(,"status":"archived")", true, false, false},
                        Case{R"(,"status":"Archived")", false, false, false}, Case{"", false, false, false},
                        Case{R"(,"doneAt":"t","urgentAt":null)", false, true, false},
                        Case{R"(,"doneAt":null,"urgentAt":"")", false, false, true}}) {
    const auto read = thread(c.extra);
    ASSERT_TRUE(read) << c.extra;
    EXPECT_EQ(read->archived, c.archived) << c.extra;
    EXPECT_EQ(read->done, c.done) << c.extra;
    EXPECT_EQ(read->urgent, c.urgent) << c.extra;
  }
}

// Both messages carry the time t9 and two reactions; only the case of the status differs.
// "scheduled" keeps the time and hides the reactions, while "Scheduled" is treated as an ordinary
// message, which drops the time and keeps both reactions.
TEST(ChatRecords, AScheduledMessageKeepsItsTimeAndShowsNoReactions) {
  const std::string reactions = R"(,"scheduledAt":"t9","reactions":[{"emoji":"a","count":1},{"emoji":"b","count":2}])";
  const auto scheduled = message(R"(,"status":"scheduled")" + reactions);
  const auto sent = message(R"(,"status":"Scheduled")" + reactions);
  ASSERT_TRUE(scheduled && sent);
  EXPECT_EQ(scheduled->scheduled_at, "t9");
  EXPECT_TRUE(scheduled->reactions.empty());
  EXPECT_EQ(sent->scheduled_at, std::nullopt);
  EXPECT_EQ(sent->reactions.size(), 2u);
}

// Presence decides, not content: an empty edit time still marks the message as edited, and null
// does not.
TEST(ChatRecords, EditedIsAnyPresentEditTime) {
  EXPECT_FALSE(message(R"(,"editedAt":null)")->edited);
  EXPECT_TRUE(message(R"(,"editedAt":"")")->edited);
  EXPECT_EQ(message(R"(,"authorName":null)")->author_name, std::nullopt);
}

// One bad value anywhere fails the thread; a faulty message is not skipped. The cases include a
// count written as 2.0, a count one above the largest signed 64-bit integer, nulls where a value
// is required, a repeated subject, and a message without createdAt.
TEST(ChatRecords, StrictKeysFailTheWholeReply) {
  for (const std::string& extra : std::initializer_list<std::string>{
           R"(,"unreadCount":2.0)", R"(,"unreadCount":9223372036854775808)", R"(,"status":null)",
        R"(,"messages":null)", R"(,"unreadCount":null)", R"(,"subject":"again")",
        R"(,"messages":[{"id":"m","authorKind":"staff","authorId":"s"}])",
        R"(,"messages":[)" + message_json(R"(,"attachments":[{"id":"d-1"}])") + "]",
        R"(,"messages":[)" + message_json(R"(,"attachments":null)") + "]",
        R"(,"messages":[)" + message_json(R"(,"isInternal":null)") + "]"}) {
    EXPECT_FALSE(thread(extra)) << extra;
  }
  // Leaving the count out gives 0, whereas the explicit null above is refused.
  EXPECT_EQ(thread("")->unread_count, 0);
}

// Values are matched by position: the fourth is the status, the sixth the urgent time and the
// seventh the unread count. Later fields may be left off, so reordering the wire record's fields
// changes what such an array means.
TEST(ChatRecords, ARecordMayComeAsAnArrayInDeclaredOrder) {
  const auto wire = base::decode_json<WireThread>(R"(["t-1","a-1","Tax","archived",null,"u",3])");
  ASSERT_TRUE(wire) << wire.error().to_string();
  // The decoded record is const and the conversion consumes its object, so a copy is converted.
  const auto read = WireThread(*wire).into_thread();
  EXPECT_TRUE(read.archived);
  EXPECT_TRUE(read.urgent);
  EXPECT_EQ(read.unread_count, 3);
  // A list that ends before the subject fails, and so does one that runs on to a tenth value.
  EXPECT_FALSE(base::decode_json<WireThread>(R"(["t-1","a-1"])"));
  EXPECT_FALSE(base::decode_json<WireThread>(R"(["t-1","a-1","s","",null,null,0,[],null,"extra"])"));
}

// A reactions value of the wrong shape reads as an empty list and leaves the message intact.
TEST(ChatRecords, ReactionsAreReadLenientlyInOrder) {
  for (const std::string odd : {R"("x")", "{}", "null", "3"}) {
    const auto read = message(R"(,"reactions":)" + odd);
    ASSERT_TRUE(read) << odd;
    EXPECT_TRUE(read->reactions.empty()) << odd;
  }
  // Of nine entries two survive. Dropped are the blank emoji, the zero, missing and textual
  // counts, the reactor with only an id, the null "mine" and the bare 7. "e " keeps its trailing
  // space, and "g" shows that an entry may itself be an array.
  const auto read = message(
      R"(,"reactions":[{"emoji":"  ","count":1},{"emoji":"a","count":0},{"emoji":"b"},{"emoji":"c","count":"2"},)"
      R"({"emoji":"d","count":1,"reactors":[{"id":"s-1"}]},{"emoji":"e ","count":2,"mine":true,"byFirm":true,)"
      R"("reactors":[{"kind":"staff","id":"s-1","name":"Ana"},["contact","c-1"]]},{"emoji":"f","count":1,"mine":null},)"
      R"(7,["g",1]])");
  ASSERT_TRUE(read) << read.error().to_string();
  ASSERT_EQ(read->reactions.size(), 2u);
  EXPECT_EQ(read->reactions[0], (ChatReaction{"e ", 2, true, true,
                                              {ChatReactor{"staff", "s-1", "Ana"}, ChatReactor{"contact", "c-1", ""}}}));
  EXPECT_EQ(read->reactions[1].emoji, "g");
}

// Inside the body and the reactions a repeated key is not an error and the later value wins: count
// 1 then 3 reads as 3, and "old" then "hi" reads as "hi".
TEST(ChatRecords, AKeyRepeatedInsideTheBodyOrTheReactionsKeepsItsLastValue) {
  const auto body = R"(,"bodyRich":{"type":"doc","type":"doc","content":[{"type":"paragraph","content":[)"
                    R"({"type":"text","text":"old","text":"hi"}]}]})";
  const auto reactions = R"(,"reactions":[{"emoji":"a","count":1,"count":3},{"emoji":"b","count":1}])";
  const auto read = message(std::string(body) + reactions);
  ASSERT_TRUE(read) << read.error().to_string();
  EXPECT_EQ(read->reactions.size(), 2u);
  EXPECT_EQ(read->reactions[0].count, 3);
  EXPECT_EQ(read->text, "hi");
  // The same message is read again inside a thread, because the tolerance has to hold for nested
  // messages as well.
  const auto in_thread = thread(R"(,"messages":[)" + message_json(std::string(body) + reactions) + "]");
  ASSERT_TRUE(in_thread) << in_thread.error().to_string();
  EXPECT_EQ(in_thread->messages.at(0).reactions.at(0).count, 3);
  const auto reply =
      base::decode_json<WireReactions>(R"({"reactions":[{"emoji":"a","count":1,"mine":false,"mine":true}]})");
  ASSERT_TRUE(reply) << reply.error().to_string();
  EXPECT_TRUE(reply->reactions.list.at(0).mine);

  // Reactions are lenient inside, but the key itself belongs to the message, so giving it twice
  // fails even with two empty lists.
  for (const std::string own : {R"(,"id":"m-2")", R"(,"reactions":[],"reactions":[])"}) {
    EXPECT_FALSE(message(own)) << "the record's own keys stay strict: " << own;
  }
  EXPECT_FALSE(thread(R"(,"messages":[)" + message_json(R"(,"status":"a","status":"b")") + "]"));
}

// A missing or null list reads as empty. The tolerance stops at the list: a reply given as an
// array with a second value, or as a bare string, still fails.
TEST(ChatRecords, TheReactionReplyReadsItsListLeniently) {
  for (const std::string reply : {R"({"reactions":[]})", "{}", R"({"reactions":null})"}) {
    const auto read = base::decode_json<WireReactions>(reply);
    ASSERT_TRUE(read) << reply;
    EXPECT_TRUE(read->reactions.list.empty()) << reply;
  }
  EXPECT_FALSE(base::decode_json<WireReactions>(R"([[{"emoji":"a","count":1}],1])"));
  EXPECT_FALSE(base::decode_json<WireReactions>("\"reactions\""));
}

}  // namespace
}  // namespace tq::api

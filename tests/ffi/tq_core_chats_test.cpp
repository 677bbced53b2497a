// The exported chat operations against the fake firm's conversations: the requests as the
// service receives them, and the results and refusals as the host sees them.

#include <gtest/gtest.h>

#include <fstream>
#include <tq/ffi.hpp>

#include "tq/testing/fake_conversations.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

using tq::FfiError;
using tq::testing::FakeChatMessage;
using tq::testing::FakeChatThread;
using tq::testing::FakeReaction;
using tq::testing::Reply;

// Runs a core against a conversation model served by the fake firm. Each test starts with one
// thread, t-1, holding one message from a contact; tests add to the model through chats_ or script
// replies on firm_ where they need an answer the model would not give.
class TqCoreChatsTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override {
    register_device();
    core_ = tq::testing::make_test_core(firm_.base_url(), firm_.base_url(), dir_.path());
    chats_.add_thread(FakeChatThread{.id = "t-1", .account_id = "a-1", .account_name = "Acme", .subject = "Tax 2025"});
    // This contact message is what makes t-1 count as one unread thread and gives the list its
    // snippet. Its id is generated, so it is kept for the paging and reaction tests.
    first_ = chats_.add_message("t-1", FakeChatMessage{.author_kind = "contact", .author_id = "c-1", .text = "Hello"});
  }
  void TearDown() override {
    // The core talks to firm_ and works in dir_, both owned by the base fixture, so this reference
    // to it is dropped before the base tears down.
    core_.reset();
    TqCoreFixture::TearDown();
  }

  // The path is matched without its query: a DELETE sent with ?emoji=a+b is found by its bare
  // path, and the query is then checked through target.
  std::vector<tq::testing::RecordedRequest> sent(std::string_view method, std::string_view path) const {
    return firm_.requests_for(method, path);
  }
  // The expected text when a reply arrives with status 200 but its body does not have the required
  // shape. It names the full URL, so it has to be built from the fake firm's base URL.
  std::string decoding_failure(std::string_view path) const {
    return "transport: error decoding response body for url (" + firm_.base_url() + std::string(path) + ")";
  }

  // Built on firm_, a base class member, which the language guarantees is constructed before this
  // one.
  tq::testing::FakeConversations chats_{firm_, ""};
  std::shared_ptr<tq::TqCore> core_;
  std::string first_;
};

TEST_F(TqCoreChatsTest, ListSendsTheViewAndPagesThroughTheInbox) {
  // Of these three, only t-4 and t-2 fit the first query. t-3 is done and its subject lacks the
  // search word, and the fixture's t-1 has no assignee.
  chats_.add_thread(FakeChatThread{.id = "t-4", .account_id = "a-4", .subject = "Tax 2023", .assignee = "s-me"});
  chats_.add_thread(FakeChatThread{.id = "t-2", .account_id = "a-2", .subject = "Tax 2024", .assignee = "s-me",
                                   .urgent = true, .open_tasks = 2});
  chats_.add_thread(FakeChatThread{.id = "t-3", .account_id = "a-3", .subject = "Payroll", .assignee = "s-me",
                                   .done = true});

  auto first = core_->chat_list(tq::ChatViewInput::Mine, "s-me", "  Tax ", std::nullopt, 1).get();

  ASSERT_TRUE(first) << first.error().to_string();
  // The Mine view turns into two filters, the given assignee and not done. The search is sent
  // trimmed, and the missing cursor is left out rather than sent as null.
  EXPECT_EQ(sent("POST", "/chats/list").at(0).body,
            R"({"filters":[{"key":"assignee","op":"any_of","values":["s-me"]},)"
            R"({"key":"done","op":"any_of","values":["false"]}],"limit":1,"search":"Tax",)"
            R"("tableKey":"comms.chat_threads"})");
  ASSERT_EQ(first->rows.size(), 1u);
  EXPECT_EQ(first->rows[0], (tq::ChatRowResult{.id = "t-2", .account_id = "a-2", .subject = "Tax 2024",
                                               .urgent = true, .open_tasks = 2}));
  // Two threads match but the limit is 1, so a cursor for the rest must come back.
  ASSERT_TRUE(first->next_cursor);

  auto all = core_->chat_list(tq::ChatViewInput::All, std::nullopt, std::nullopt, std::nullopt, 50).get();
  ASSERT_TRUE(all);
  // Four threads exist and three are listed, because the done t-3 is left out of the All view too.
  // With nothing further to fetch, the cursor is absent.
  ASSERT_EQ(all->rows.size(), 3u);
  EXPECT_EQ(all->rows[2].snippet, "Hello");
  EXPECT_EQ(all->rows[2].last_author_kind, "contact");
  EXPECT_EQ(all->rows[2].account_name, "Acme");
  EXPECT_EQ(all->next_cursor, std::nullopt);
}

TEST_F(TqCoreChatsTest, ListReadsRowsLenientlyButItsOwnKeysStrictly) {
  // The row with an empty id is dropped, which leaves two of three. In the next one the number 17
  // becomes the text "17", "+3" is read as 3, and an urgentAt of false still counts as urgent. The
  // empty nextCursor stays an empty string instead of turning into no cursor.
  firm_.script("POST", "/chats/list",
               Reply::json(200, R"({"rows":[{"id":""},{"id":17,"openTasks":"+3","urgentAt":false},{"id":"t"}],)"
                                R"("nextCursor":""})"));
  // A row is any JSON value: a key given twice in it keeps its last value.
  firm_.script("POST", "/chats/list", Reply::json(200, R"({"rows":[{"id":"a","id":"b","subject":{"x":1,"x":2}}]})"));
  // A reply without rows is an empty page, whereas rows given as null below is a decoding failure.
  firm_.script("POST", "/chats/list", Reply::json(200, "{}"));
  firm_.script("POST", "/chats/list", Reply::json(200, R"({"rows":null})"));
  // A key repeated at the top level fails the whole reply, unlike a key repeated inside a row.
  firm_.script("POST", "/chats/list", Reply::json(200, R"({"rows":[],"nextCursor":"a","nextCursor":"b"})"));

  // The calls take the scripted replies in order, so each must finish before the next starts and
  // their order must follow the script above.
  auto odd = core_->chat_list(tq::ChatViewInput::Done, "s-me", std::nullopt, "", 10).get();
  auto twice = core_->chat_list(tq::ChatViewInput::Done, "s-me", std::nullopt, std::nullopt, 10).get();
  auto empty = core_->chat_list(tq::ChatViewInput::Done, "s-me", std::nullopt, std::nullopt, 10).get();
  auto broken = core_->chat_list(tq::ChatViewInput::Done, "s-me", std::nullopt, std::nullopt, 10).get();
  auto repeated = core_->chat_list(tq::ChatViewInput::Done, "s-me", std::nullopt, std::nullopt, 10).get();

  ASSERT_TRUE(odd);
  ASSERT_EQ(odd->rows.size(), 2u);
  EXPECT_EQ(odd->rows[0], (tq::ChatRowResult{.id = "17", .urgent = true, .open_tasks = 3}));
  EXPECT_EQ(odd->next_cursor, "");
  ASSERT_TRUE(twice) << twice.error().to_string();
  ASSERT_EQ(twice->rows.size(), 1u);
  EXPECT_EQ(twice->rows[0].id, "b");
  // This first call passed an empty search and the body has no search key, so empty is treated as
  // not given. The Done view also ignores the staff id and filters on done alone.
  EXPECT_EQ(sent("POST", "/chats/list").at(0).body,
            R"({"filters":[{"key":"done","op":"any_of","values":["true"]}],"limit":10,)"
            R"("tableKey":"comms.chat_threads"})");
  EXPECT_EQ(empty.value(), tq::ChatPageResult{});
  EXPECT_EQ(broken.error(), FfiError::failed(decoding_failure("/chats/list")));
  EXPECT_EQ(repeated.error(), FfiError::failed(decoding_failure("/chats/list")));
}

TEST_F(TqCoreChatsTest, ThreadOpensWithoutDeletedMessagesAndPagesBack) {
  // The page size counts deleted messages. With three messages, the newest page holds the deleted
  // one and the last one, and only the last is shown.
  chats_.set_message_page_size(2);
  const auto gone = chats_.add_message("t-1", FakeChatMessage{.text = "oops", .deleted = true});
  const auto last = chats_.add_message("t-1", FakeChatMessage{.text = "Hi\nthere", .is_internal = true});
  chats_.add_reaction(last, FakeReaction{.emoji = "\U0001F44D", .reactor_id = "s-me", .reactor_name = "Me"});

  auto newest = core_->chat_thread("t-1", "").get();

  ASSERT_TRUE(newest) << newest.error().to_string();
  // The empty cursor passed above adds no before parameter to the request.
  EXPECT_EQ(sent("GET", "/chats/t-1").at(0).target, "/chats/t-1");
  EXPECT_EQ(newest->subject, "Tax 2025");
  EXPECT_EQ(newest->unread_count, 1);
  ASSERT_EQ(newest->messages.size(), 1u);
  const auto& message = newest->messages[0];
  EXPECT_EQ(message.text, "Hi\nthere");
  EXPECT_TRUE(message.is_internal);
  // The reaction was added without a reactor_kind and arrives as staff, so it counts as the firm's
  // as well as the user's own.
  EXPECT_EQ(message.reactions,
            (std::vector<tq::ChatReactionResult>{{"\U0001F44D", 1, true, true, {{"staff", "s-me", "Me"}}}}));
  // The cursor is the id of the oldest message on the page, even though that message is deleted
  // and hidden. Taking it from the visible messages would give the wrong id here.
  ASSERT_EQ(newest->older_cursor, gone);

  auto older = core_->chat_thread("t-1", newest->older_cursor).get();
  ASSERT_TRUE(older);
  ASSERT_EQ(older->messages.size(), 1u);
  EXPECT_EQ(older->messages[0].id, first_);
  EXPECT_EQ(older->messages[0].author_kind, "contact");
  EXPECT_EQ(older->older_cursor, std::nullopt);
}

TEST_F(TqCoreChatsTest, IdsAndCursorsAreFormEncoded) {
  chats_.add_thread(FakeChatThread{.id = "t 1:x", .account_id = "a-1", .subject = "s"});
  chats_.add_message("t 1:x", FakeChatMessage{.id = "m:1 2", .text = "a"});
  chats_.add_message("t 1:x", FakeChatMessage{.text = "b"});

  auto thread = core_->chat_thread("t 1:x", "m:1 2").get();

  ASSERT_TRUE(thread) << thread.error().to_string();
  // Both the path and the query use form encoding: a space becomes a plus sign and a colon becomes
  // %3A.
  EXPECT_EQ(firm_.requests().back().target, "/chats/t+1%3Ax?before=m%3A1+2");
  // The cursor names the oldest message, so nothing comes before it. The newer message "b" would
  // appear here if the cursor had been lost or misread.
  EXPECT_TRUE(thread->messages.empty());
}

TEST_F(TqCoreChatsTest, CreateSendsTheTrimmedSubjectAndTheDocumentOnce) {
  // The subject begins with a space and a no-break space, so trimming has to cover more than ASCII
  // blanks.
  auto created = core_->chat_create("a-9", " \u00a0Year end  ", "Please send\n\nthe ledger\n").get();

  ASSERT_TRUE(created) << created.error().to_string();
  // Each line becomes a paragraph. The blank line is kept as a paragraph without content, while
  // the trailing newline adds none.
  EXPECT_EQ(sent("POST", "/chats").at(0).body,
            R"({"accountId":"a-9","bodyRich":{"content":[{"content":[{"text":"Please send","type":"text"}],)"
            R"("type":"paragraph"},{"type":"paragraph"},{"content":[{"text":"the ledger","type":"text"}],)"
            R"("type":"paragraph"}],"type":"doc"},"subject":"Year end"})");
  EXPECT_EQ(created->subject, "Year end");
  EXPECT_EQ(created->account_id, "a-9");
  ASSERT_EQ(created->messages.size(), 1u);
  // Reading the document back joins its three paragraphs with newlines, which restores the blank
  // line but not the trailing newline.
  EXPECT_EQ(created->messages[0].text, "Please send\n\nthe ledger");

  auto blank = core_->chat_create("a-9", "   ", "x").get();
  EXPECT_EQ(blank.error(), FfiError::rejected("Subject is required."));
  // The blank subject is not stopped locally: it goes out as an empty string and the refusal comes
  // back from the service.
  EXPECT_EQ(sent("POST", "/chats").at(1).body.find(R"("subject":"")") != std::string::npos, true);

  firm_.always("POST", "/chats", Reply{.status = 503, .headers = {{"Retry-After", "0"}}});
  auto unavailable = core_->chat_create("a-9", "s", "x").get();
  EXPECT_EQ(unavailable.error().kind(), FfiError::Kind::Failed);
  // One request each for the first create, the blank subject and the unavailable service. A create
  // has no request id to recognise a repeat by, so the 503 is not retried.
  EXPECT_EQ(sent("POST", "/chats").size(), 3u);
}

TEST_F(TqCoreChatsTest, SendIsRetriedWithTheSameRequestIdAndKeptOnce) {
  firm_.script("POST", "/chats/t-1/messages", Reply{.status = 503, .headers = {{"Retry-After", "0"}}});
  auto retried = core_->chat_send("t-1", "Done \n", true, "r-1").get();
  ASSERT_FALSE(retried);  // the scripted 503 repeats: every attempt was refused
  const auto attempts = sent("POST", "/chats/t-1/messages");
  ASSERT_EQ(attempts.size(), 5u);
  EXPECT_EQ(attempts[0].body,
            R"({"bodyRich":{"content":[{"content":[{"text":"Done","type":"text"}],"type":"paragraph"}],)"
            R"("type":"doc"},"clientRequestId":"r-1","isInternal":true})");
  // The clientRequestId has to be identical in every attempt, since it is what lets the service
  // see a retry as the same message.
  for (const auto& attempt : attempts) EXPECT_EQ(attempt.body, attempts[0].body);

  // The reset clears the scripted 503 along with the routes of chats_, so a fresh model is
  // installed and the rest of the test must use that one.
  firm_.reset();
  tq::testing::FakeConversations model(firm_, "");
  model.add_thread(FakeChatThread{.id = "t-1", .account_id = "a-1", .subject = "s"});
  auto stored = core_->chat_send("t-1", "Done", false, "r-2").get();
  auto again = core_->chat_send("t-1", "Done", false, "r-2").get();
  ASSERT_TRUE(stored && again) << (stored ? again.error() : stored.error()).to_string();
  // The second send with r-2 answers the message already stored instead of adding another, so the
  // ids match and the model holds one message.
  EXPECT_EQ(stored->id, again->id);
  EXPECT_EQ(stored->text, "Done");
  EXPECT_FALSE(stored->is_internal);
  EXPECT_EQ(model.messages_of("t-1").size(), 1u);
}

TEST_F(TqCoreChatsTest, DoneAndReadChangeTheThread) {
  ASSERT_TRUE(core_->chat_set_done("t-1", true).get());
  // A done thread is not counted although its message is still unread; reopening it below brings
  // the count back to 1.
  EXPECT_EQ(core_->chat_unread_count().get().value(), 0);
  ASSERT_TRUE(core_->chat_set_done("t-1", false).get());
  EXPECT_EQ(core_->chat_unread_count().get().value(), 1);
  ASSERT_TRUE(core_->chat_mark_read("t-1").get());

  EXPECT_EQ(chats_.unread_of("t-1"), 0);
  EXPECT_EQ(core_->chat_unread_count().get().value(), 0);
  const auto patches = sent("PATCH", "/chats/t-1");
  ASSERT_EQ(patches.size(), 2u);
  EXPECT_EQ(patches[0].body, R"({"done":true})");
  EXPECT_EQ(patches[1].body, R"({"done":false})");
  const auto read = sent("PUT", "/chats/t-1/read");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_EQ(read[0].body, "");
  // Marking as read sends neither a body nor a Content-Type.
  EXPECT_EQ(read[0].header("Content-Type"), std::nullopt);

  // Only the status decides whether a done change succeeded, so a reply that cannot be parsed is
  // still a success.
  firm_.script("PATCH", "/chats/t-1", Reply{.status = 200, .body = "not json"});
  EXPECT_TRUE(core_->chat_set_done("t-1", true).get());
}

TEST_F(TqCoreChatsTest, AGoneThreadIsOneSentenceForEveryOperation) {
  const std::string gone = "This conversation is no longer available.";
  // The model has no thread t-x and answers 404, which each operation turns into the same
  // sentence.
  EXPECT_EQ(core_->chat_thread("t-x", std::nullopt).get().error(), FfiError::rejected(gone));
  EXPECT_EQ(core_->chat_send("t-x", "a", false, "r").get().error(), FfiError::rejected(gone));
  EXPECT_EQ(core_->chat_set_done("t-x", true).get().error(), FfiError::rejected(gone));
  EXPECT_EQ(core_->chat_mark_read("t-x").get().error(), FfiError::rejected(gone));
  // The title in the 404 body is not shown; the fixed sentence replaces it.
  firm_.script("POST", "/chats", Reply::json(404, R"({"title":"account closed"})"));
  EXPECT_EQ(core_->chat_create("a-x", "s", "a").get().error(), FfiError::rejected(gone));

  // A 403 is also a rejection, but it keeps its status and body text, so only a 404 is worded as a
  // gone conversation.
  firm_.script("GET", "/chats/t-1", Reply::json(403, R"({"detail":"not yours"})"));
  EXPECT_EQ(core_->chat_thread("t-1", std::nullopt).get().error(),
            FfiError::rejected(R"(http 403: {"detail":"not yours"})"));
}

TEST_F(TqCoreChatsTest, AnIdThatWouldNameAnotherResourceIsRefusedBeforeSending) {
  // As a path segment these would address something else: an empty one leaves /chats/, and dot
  // segments are resolved away by URL handling.
  for (const std::string bad : {"", ".", ".."}) {
    EXPECT_EQ(core_->chat_thread(bad, std::nullopt).get().error(),
              FfiError::rejected("The conversation id is not valid."));
    EXPECT_EQ(core_->chat_mark_read(bad).get().error(), FfiError::rejected("The conversation id is not valid."));
    EXPECT_EQ(core_->chat_reaction_add(bad, "x").get().error(), FfiError::rejected("The message id is not valid."));
  }
  EXPECT_TRUE(firm_.requests().empty());
}

TEST_F(TqCoreChatsTest, ReactionsAnswerTheMessagesReactionsAfterTheChange) {
  // The contact has already reacted with the same emoji, so adding the user's own gives a count of
  // 2, and removing it leaves 1 that is neither the user's nor the firm's.
  chats_.add_reaction(first_, FakeReaction{.emoji = "a b", .reactor_kind = "contact", .reactor_id = "c-1"});

  auto added = core_->chat_reaction_add(first_, "a b").get();
  auto removed = core_->chat_reaction_remove(first_, "a b").get();

  ASSERT_TRUE(added && removed);
  EXPECT_EQ(sent("PUT", "/chats/messages/" + first_ + "/reactions").at(0).body, R"({"emoji":"a b"})");
  // The emoji travels in the query for a removal but in the JSON body for an addition.
  EXPECT_EQ(sent("DELETE", "/chats/messages/" + first_ + "/reactions").at(0).target,
            "/chats/messages/" + first_ + "/reactions?emoji=a+b");
  ASSERT_EQ(added->size(), 1u);
  EXPECT_EQ((*added)[0].count, 2);
  EXPECT_TRUE((*added)[0].mine);
  ASSERT_EQ(removed->size(), 1u);
  EXPECT_EQ((*removed)[0].count, 1);
  EXPECT_FALSE((*removed)[0].mine);
  EXPECT_FALSE((*removed)[0].by_firm);
}

TEST_F(TqCoreChatsTest, ReactionRepliesAndRefusals) {
  const auto path = "/chats/messages/" + first_ + "/reactions";
  // A reaction with a count of 0 is dropped, so one of the two remains.
  firm_.script("PUT", path, Reply::json(200, R"({"reactions":[{"emoji":"x","count":0},{"emoji":"y","count":1}]})"));
  // Unlike a done change, a reaction needs its reply body, so an empty 200 is a decoding failure.
  firm_.script("PUT", path, Reply{.status = 200});
  EXPECT_EQ(core_->chat_reaction_add(first_, "y").get().value().size(), 1u);
  EXPECT_EQ(core_->chat_reaction_add(first_, "y").get().error(), FfiError::failed(decoding_failure(path)));

  EXPECT_EQ(core_->chat_reaction_add("m-gone", "y").get().error(),
            FfiError::rejected("This message is no longer available."));
  // A 404 that carries this code is not about the message, so it is still a rejection but must not
  // be worded as a missing message. The reply is scripted once and repeats for the second call.
  firm_.script("DELETE", "/chats/messages/m-9/reactions", Reply::json(404, R"({"code":"device_unknown"})"));
  EXPECT_EQ(core_->chat_reaction_remove("m-9", "y").get().error().kind(), FfiError::Kind::Rejected);
  EXPECT_NE(core_->chat_reaction_remove("m-9", "y").get().error().message(),
            "This message is no longer available.");
}

TEST_F(TqCoreChatsTest, UnreadCountsAskForTheFirst200Ids) {
  // An empty list is answered with an empty map without asking the service.
  EXPECT_EQ(core_->chat_unread({}).get().value(), (std::map<std::string, std::int64_t>{}));
  EXPECT_TRUE(firm_.requests().empty());

  std::vector<std::string> ids{"t-1", "t-1"};
  // This makes 250 ids. The first 200 are sent as given, without removing duplicates: t-1 twice,
  // then x-0 to x-197.
  for (int i = 0; i < 248; ++i) ids.push_back("x-" + std::to_string(i));
  auto counts = core_->chat_unread(ids).get();

  ASSERT_TRUE(counts) << counts.error().to_string();
  EXPECT_EQ(*counts, (std::map<std::string, std::int64_t>{{"t-1", 1}}));
  const auto body = sent("POST", "/chats/unread").at(0).body;
  EXPECT_TRUE(body.starts_with(R"({"threadIds":["t-1","t-1","x-0",)"));
  EXPECT_TRUE(body.ends_with(R"("x-197"]})"));

  // Counts must be whole numbers; 2.5 fails the reply instead of being rounded.
  firm_.script("POST", "/chats/unread", Reply::json(200, R"({"counts":{"t-1":2.5}})"));
  EXPECT_EQ(core_->chat_unread({"t-1"}).get().error(), FfiError::failed(decoding_failure("/chats/unread")));
  firm_.script("GET", "/chats/unread-count", Reply::json(200, R"({"unreadThreads":4,"other":1})"));
  EXPECT_EQ(core_->chat_unread_count().get().value(), 4);

  firm_.always("POST", "/chats/unread", Reply::json(200, R"({"counts":{"t-1":2,"t-2":5,"t-1":3}})"));
  EXPECT_EQ(core_->chat_unread({"t-1", "t-2"}).get().value(),
            (std::map<std::string, std::int64_t>{{"t-1", 3}, {"t-2", 5}}))
      << "a thread given twice keeps its last count";
  // Repeating the counts key itself is a failure, while a thread repeated inside counts is
  // accepted.
  firm_.always("POST", "/chats/unread", Reply::json(200, R"({"counts":{},"counts":{}})"));
  EXPECT_EQ(core_->chat_unread({"t-1"}).get().error(), FfiError::failed(decoding_failure("/chats/unread")));
}

TEST_F(TqCoreChatsTest, ARevokedDeviceIsWipedBeforeTheErrorArrives) {
  firm_.script("GET", "/chats/t-1", Reply::json(401, R"({"code":"device_revoked"})"));

  EXPECT_EQ(core_->chat_thread("t-1", std::nullopt).get().error(), FfiError::device_revoked());
  // Checked straight after get() with no waiting, so the wipe has to be complete before the future
  // delivers the error.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("device.json")));
}

}  // namespace

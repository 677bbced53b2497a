// The exported assistant operations against the fake firm's assistant: questions, confirmed
// actions and saved conversations.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <tq/ffi.hpp>

#include "tq/testing/fake_assistant.hpp"
#include "tq_core_service_fixture.hpp"

namespace {

using tq::AssistantHistoryTurnInput;
using tq::FfiError;
using tq::testing::FakeAssistantAnswer;
using tq::testing::Reply;

// The hyphenated lower-case form; tests add spaces or braces around it to make other forms.
constexpr const char* kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

class TqCoreAssistantTest : public tq::testing::TqCoreServiceFixture {
 protected:
  // Needs at least one request to have been made, as back() on an empty list is undefined.
  std::string last_body() const { return firm_.requests().back().body; }

  // Built on firm_, which belongs to the base class and so exists by then. Tests may still set a
  // fixed reply on firm_ for one path.
  tq::testing::FakeAssistant assistant_{firm_, ""};
};

TEST_F(TqCoreAssistantTest, AQuestionCarriesOnlyAConversationIdThatIsAUuid) {
  struct Case {
    std::optional<std::string> conversation_id;
    std::string body;
  };
  // An id that is not a UUID is left out and the question still goes, so a stale or made-up id
  // costs the context, not the answer. Hyphenated, braced, URN and bare 32-digit forms count, in
  // either case, and are sent as given. A leading space is enough to disqualify one, as nothing is
  // trimmed.
  for (const auto& c : {
           Case{std::nullopt, R"({"question":"q"})"},
           Case{"", R"({"question":"q"})"},
           Case{"not-a-uuid", R"({"question":"q"})"},
           Case{std::string(" ") + kUuid, R"({"question":"q"})"},
           Case{kUuid, R"({"conversationId":")" + std::string(kUuid) + R"(","question":"q"})"},
           Case{"{0F8FAD5B-D9CB-469F-A165-70867728950E}",
                R"({"conversationId":"{0F8FAD5B-D9CB-469F-A165-70867728950E}","question":"q"})"},
           Case{"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e",
                R"({"conversationId":"URN:UUID:0f8fad5b-d9cb-469f-a165-70867728950e","question":"q"})"},
           Case{"0f8fad5bd9cb469fa16570867728950e", R"({"conversationId":"0f8fad5bd9cb469fa16570867728950e","question":"q"})"},
       }) {
    firm_.always("POST", "/assistant/ask",
                 Reply::json(200, R"({"runId":"r","answer":"a","citations":[],"proposedActions":[],"model":"m"})"));
    EXPECT_TRUE(core_->assistant_ask("q", {}, c.conversation_id).get()) << c.body;
    EXPECT_EQ(last_body(), c.body);
  }
}

TEST_F(TqCoreAssistantTest, EarlierTurnsGoOutInOrderAndTheAnswerComesBackCited) {
  assistant_.queue_answer(FakeAssistantAnswer{
      .answer = "Two returns are late.",
      .citations_json = R"([{"kind":"doc","sourceId":"d-1","snippet":"due 15 Apr","accountId":"a-1",)"
                        R"("accountName":"Acme","score":0.9}])",
      .proposed_actions_json = R"([{"id":"p-1","verb":"send_reminder","title":"Remind Acme",)"
                               R"("args":{"b":[1, 2],"a":"x"},"risk":"write"}])",
  });
  // The blank turn in the middle must be sent too, which shows that turns are not filtered.
  const std::vector<AssistantHistoryTurnInput> history{{"first?", "one"}, {"", ""}, {"third?", "three"}};
  auto answer = core_->assistant_ask(" Which returns are late? ", history, std::nullopt).get();
  ASSERT_TRUE(answer) << answer.error().to_string();
  // The body is compared as text, which works because its keys come out in alphabetical order. The
  // question keeps its outer spaces.
  EXPECT_EQ(last_body(), R"({"history":[{"answer":"one","question":"first?"},{"answer":"","question":""},)"
                         R"({"answer":"three","question":"third?"}],"question":" Which returns are late? "})");
  // The citation's score has no place in the result and is ignored. The action's arguments reach
  // the host as JSON text, rewritten with sorted keys and no spaces: {"b":[1, 2],"a":"x"} becomes
  // {"a":"x","b":[1,2]}.
  EXPECT_EQ(*answer, (tq::AssistantAnswerResult{
                         .run_id = assistant_.run_ids().at(0),
                         .answer = "Two returns are late.",
                         .citations = {{"doc", "d-1", "due 15 Apr", "a-1", "Acme"}},
                         .proposed_actions = {{"p-1", "send_reminder", "Remind Acme", R"({"a":"x","b":[1,2]})", "write"}},
                         .model = "fake-model",
                     }));
}

TEST_F(TqCoreAssistantTest, AnActionWithoutARiskIsAMoneyAction) {
  struct Case {
    std::string action_tail;
    std::string args_json;
    std::string risk;
  };
  // A risk that is absent, null, empty or blank becomes "money", so an unlabelled action is never
  // shown as a milder one. Other text passes unchanged, spaces included, as " write " shows.
  // Arguments may be any JSON value, and null arrives as the text "null".
  for (const auto& c : {
           Case{R"("args":{})", "{}", "money"},
           Case{R"("args":null,"risk":null)", "null", "money"},
           Case{R"("args":[],"risk":"")", "[]", "money"},
           Case{R"("args":"s","risk":" \t ")", R"("s")", "money"},
           Case{R"("args":1,"risk":" write ")", "1", " write "},
           // Any JSON value: a key given twice in it keeps its last value.
           Case{R"("args":{"a":1,"b":{"c":2,"c":3},"a":4})", R"({"a":4,"b":{"c":3}})", "money"},
       }) {
    // The tail closes the action object, so a row can leave the risk out altogether.
    firm_.always("POST", "/assistant/ask",
                 Reply::json(200, R"({"runId":"r","answer":"a","citations":[],"model":"m","proposedActions":[)"
                                  R"({"id":"p","verb":"v","title":"t",)" + c.action_tail + "}]}"));
    auto answer = core_->assistant_ask("q", {}, std::nullopt).get();
    ASSERT_TRUE(answer) << c.action_tail << ": " << answer.error().to_string();
    EXPECT_EQ(answer->proposed_actions.at(0), (tq::AssistantProposedActionResult{"p", "v", "t", c.args_json, c.risk}))
        << c.action_tail;
  }
}

TEST_F(TqCoreAssistantTest, AnAnswerThatDoesNotReadIsLostWhole) {
  // The head already holds a model, so the fifth reply below gives that key twice and is refused.
  // Inside an action's arguments a repeated key is accepted and its last value wins.
  const std::string head = R"({"runId":"r","answer":"a","model":"m",)";
  const std::string citation = R"({"kind":"k","sourceId":"s","snippet":"n","accountId":"a")";
  // One bad part loses the whole answer; no partial result is returned. The rows are an action
  // without arguments, a citation without an account name, one with a null name, null citations, a
  // repeated key, a missing model and an empty body.
  for (const std::string& reply : {
           head + R"("citations":[],"proposedActions":[{"id":"p","verb":"v","title":"t"}]})",
           head + R"("citations":[)" + citation + R"(}],"proposedActions":[]})",
           head + R"("citations":[)" + citation + R"(,"accountName":null}],"proposedActions":[]})",
           head + R"("citations":null,"proposedActions":[]})",
           head + R"("citations":[],"proposedActions":[],"model":"n"})",
           std::string(R"({"runId":"r","answer":"a","citations":[],"proposedActions":[]})"),
           std::string(),
       }) {
    firm_.always("POST", "/assistant/ask", Reply::json(200, reply));
    EXPECT_EQ(core_->assistant_ask("q", {}, std::nullopt).get().error(), undecodable("/assistant/ask")) << reply;
  }
  // Objects may also arrive as arrays, read by position: run id, answer, citations, actions,
  // model. The action has four of its five values, so its risk is missing and becomes "money" here
  // too.
  firm_.always("POST", "/assistant/ask", Reply::json(200, R"(["r","a",[],[["p","v","t",{}]],"m"])"));
  EXPECT_EQ(core_->assistant_ask("q", {}, std::nullopt).get().value().proposed_actions.at(0).risk, "money");
}

TEST_F(TqCoreAssistantTest, AConfirmedActionRunsWithTheAnswersRun) {
  // The run id has to come from a real answer, because the fake refuses an action for a run it
  // does not know.
  auto answer = core_->assistant_ask("q", {}, std::nullopt).get();
  ASSERT_TRUE(answer) << answer.error().to_string();
  // The key b is given twice and its last value, 3, is what goes out. The keys are sorted at both
  // levels.
  auto done = core_->assistant_act("send_reminder", R"({"b":1,"a":{"y":2,"x":1},"b":3})", answer->run_id,
                                   "assistant-voice").get();
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(*done, "Done: send_reminder");
  EXPECT_EQ(last_body(), R"({"args":{"a":{"x":1,"y":2},"b":3},"runId":")" + answer->run_id +
                             R"(","verb":"send_reminder","via":"assistant-voice"})");

  struct Case {
    std::string run_id, via;
  };
  // The run ids are not UUIDs and the via values are not exact matches, by a capital, a trailing
  // space or being empty. Both fields are left out of the body and the action still runs. An empty
  // verb is sent as it is.
  for (const auto& c : {Case{"", "Assistant-chat"}, Case{"run-1", "assistant-chat "}, Case{"r", ""}}) {
    ASSERT_TRUE(core_->assistant_act("", "{}", c.run_id, c.via).get()) << c.via;
    EXPECT_EQ(last_body(), R"({"args":{},"verb":""})") << c.via;
  }
  // Spaces around the arguments are allowed, and a braced run id counts as a UUID and keeps its
  // braces.
  auto unknown_run = core_->assistant_act("v", " {} ", std::string("{") + kUuid + "}", "assistant-chat").get();
  EXPECT_EQ(unknown_run.error().kind(), FfiError::Kind::Rejected);  // the fake knows no such run
  EXPECT_EQ(last_body(), R"({"args":{},"runId":"{)" + std::string(kUuid) + R"(}","verb":"v","via":"assistant-chat"})");
}

TEST_F(TqCoreAssistantTest, ActionArgumentsThatAreNoObjectAreRefusedWithoutARequest) {
  // The object and 128 arrays inside it make 129 levels. The text is valid JSON, so its depth is
  // the reason for the refusal.
  const std::string too_deep = R"({"a":)" + std::string(128, '[') + std::string(128, ']') + "}";
  // Blank text, values other than objects, cut-off text and anything after the first object are
  // refused. "\"{}\"" is a string that merely holds an object's text.
  const std::string refused[] = {"", " ", "[]", "null", "\"{}\"", "1", "true", "{", R"({"a":1} x)", "{}{}", too_deep};
  for (const auto& args : refused) {
    EXPECT_EQ(core_->assistant_act("v", args, kUuid, "assistant-chat").get().error(),
              FfiError::failed("transport: bad action args"))
        << args;
  }
  // The arguments are checked before anything is sent, so a failure here means that no action was
  // started.
  EXPECT_TRUE(firm_.requests().empty());
}

TEST_F(TqCoreAssistantTest, SavedTurnsMakeAndContinueConversations) {
  auto first = core_->assistant_record_turn(std::nullopt, "Late returns?", "Two.", "").get();
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(last_body(), R"({"answer":"Two.","question":"Late returns?"})");
  // An id that is not a UUID is dropped like a missing one, so this starts a second conversation
  // instead of failing.
  auto other = core_->assistant_record_turn("not-a-uuid", "Other?", "Yes.", "").get();
  ASSERT_TRUE(other) << other.error().to_string();
  EXPECT_NE(*other, *first);
  // Passing back the returned id is what adds a turn to the same conversation.
  auto again = core_->assistant_record_turn(*first, "Which?", "Acme and Bo.", kUuid).get();
  ASSERT_TRUE(again) << again.error().to_string();
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(last_body(), R"({"answer":"Acme and Bo.","conversationId":")" + *first + R"(","question":"Which?","runId":")" +
                             kUuid + R"("})");

  auto listed = core_->assistant_conversations(10).get();
  ASSERT_TRUE(listed) << listed.error().to_string();
  ASSERT_EQ(listed->size(), 2u);
  // The first conversation leads the list because it was continued last, and its title is still
  // its first question, not "Which?".
  EXPECT_EQ((*listed)[0], (tq::AssistantConversationSummaryResult{*first, "Late returns?", "2026-01-01T00:00:02Z"}));
  EXPECT_EQ((*listed)[1].id, *other);

  auto opened = core_->assistant_conversation(*first).get();
  ASSERT_TRUE(opened) << opened.error().to_string();
  ASSERT_EQ(opened->turns.size(), 2u);
  EXPECT_EQ(opened->turns[0].question, "Late returns?");
  // The turn was saved with an empty run id, which comes back as no value, not as an empty string.
  EXPECT_EQ(opened->turns[0].run_id, std::nullopt);
  EXPECT_EQ(opened->turns[1].answer, "Acme and Bo.");
  EXPECT_EQ(opened->turns[1].run_id, kUuid);
  EXPECT_EQ(opened->turns[1].status, "done");
}

TEST_F(TqCoreAssistantTest, ASavedTurnCarriesOnlyIdsThatAreUuidsInTheCallersForm) {
  firm_.always("POST", "/assistant/conversations/turns", Reply::json(200, R"({"conversationId":"c","title":"t"})"));
  struct Case {
    std::optional<std::string> conversation_id;
    std::string run_id;
    std::string body;
  };
  // The two ids are tested separately: in the last row "word" is dropped while the bare upper-case
  // run id is kept. Neither is rewritten to a standard form.
  for (const auto& c : {
           Case{std::nullopt, "", R"({"answer":"a","question":"q"})"},
           Case{"", "run-7", R"({"answer":"a","question":"q"})"},
           Case{"0F8FAD5B-D9CB-469F-A165-70867728950E", "",
                R"({"answer":"a","conversationId":"0F8FAD5B-D9CB-469F-A165-70867728950E","question":"q"})"},
           Case{"word", "0F8FAD5BD9CB469FA16570867728950E",
                R"({"answer":"a","question":"q","runId":"0F8FAD5BD9CB469FA16570867728950E"})"},
       }) {
    ASSERT_TRUE(core_->assistant_record_turn(c.conversation_id, "q", "a", c.run_id).get()) << c.body;
    EXPECT_EQ(last_body(), c.body);
  }
}

TEST_F(TqCoreAssistantTest, ASavedTurnIsClippedByCodePoints) {
  // Repeats text by piece, not by byte, so multi-byte characters stay whole.
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
  };
  struct Case {
    std::string question, answer;
    std::string sent_question, sent_answer;
  };
  const auto q4000 = repeat("q", 4000);
  const auto two_byte = repeat("\u00e9", 4000);
  const auto a200000 = repeat("a", 200000);
  const auto emoji = repeat("\U0001F600", 199999);
  // The limits are 4000 code points for a question and 200000 for an answer. The 4000 two-byte
  // letters take 8000 bytes and are still kept whole. The cut ignores how characters combine: an
  // accent at place 4001 is lost from its letter, and after 199999 emoji only the first half of a
  // two-part flag fits.
  for (const auto& c : {
           Case{q4000, "", q4000, ""},
           Case{q4000 + "r", a200000 + "b", q4000, a200000},
           Case{two_byte, "", two_byte, ""},
           Case{q4000 + "\u0301", "", q4000, ""},
           Case{two_byte + "\u00e9", emoji + "\U0001F1EB\U0001F1F7", two_byte, emoji + "\U0001F1EB"},
       }) {
    ASSERT_TRUE(core_->assistant_record_turn(std::nullopt, c.question, c.answer, "").get());
    // Parsed first, so the comparison does not depend on how the body escapes characters outside
    // ASCII.
    const auto body = nlohmann::json::parse(last_body());
    EXPECT_EQ(body["question"], c.sent_question);
    EXPECT_EQ(body["answer"], c.sent_answer);
  }
}

TEST_F(TqCoreAssistantTest, TheSaveReplyNeedsItsTitle) {
  // The caller gets just the id, yet a reply without the title is refused. The unknown field x is
  // not the cause, since the next reply has it too and is accepted.
  firm_.always("POST", "/assistant/conversations/turns", Reply::json(200, R"({"conversationId":"c","x":[1]})"));
  EXPECT_EQ(core_->assistant_record_turn(std::nullopt, "q", "a", "").get().error(),
            undecodable("/assistant/conversations/turns"));
  firm_.always("POST", "/assistant/conversations/turns",
               Reply::json(200, R"({"conversationId":"c","title":"t","x":[1]})"));
  EXPECT_EQ(core_->assistant_record_turn(std::nullopt, "q", "a", "").get().value(), "c");
}

TEST_F(TqCoreAssistantTest, TheListAsksForAClampedLimit) {
  struct Case {
    std::uint32_t limit;
    std::string target;
  };
  // The limit is held between 1 and 100, so 0 asks for 1 and the largest 32-bit value asks for 100
  // without wrapping round.
  for (const auto& c : {Case{0, "/assistant/conversations?limit=1"}, Case{1, "/assistant/conversations?limit=1"},
                        Case{50, "/assistant/conversations?limit=50"}, Case{100, "/assistant/conversations?limit=100"},
                        Case{101, "/assistant/conversations?limit=100"},
                        Case{4294967295u, "/assistant/conversations?limit=100"}}) {
    EXPECT_TRUE(core_->assistant_conversations(c.limit).get()) << c.limit;
    EXPECT_EQ(firm_.requests().back().target, c.target);
  }
}

TEST_F(TqCoreAssistantTest, SummariesAndTurnsAreReadInTheServicesOrder) {
  // The ids run 2, 1, 0 to show that rows are not sorted again. The last row is an array read by
  // position, and its missing account name becomes no value, as does a null one.
  firm_.always("GET", "/assistant/conversations",
               Reply::json(200, R"({"conversations":[{"id":"2","title":"b","lastActivityAt":"t2","accountName":null},)"
                                R"({"id":"1","title":"a","lastActivityAt":"t1","accountName":"Acme","x":0},)"
                                R"(["0","c","t0"]]})"));
  EXPECT_EQ(core_->assistant_conversations(3).get().value(),
            (std::vector<tq::AssistantConversationSummaryResult>{
                {"2", "b", "t2", std::nullopt}, {"1", "a", "t1", "Acme"}, {"0", "c", "t0", std::nullopt}}));

  const std::string path = std::string("/assistant/conversations/") + kUuid;
  // The first turn has just an id and a question: its answer defaults to empty, its lists to empty
  // and its status to "done". The second fills in most fields, and its null run id becomes no
  // value.
  firm_.always("GET", path,
               Reply::json(200, R"({"id":"c","title":"t","turns":[{"id":"1","question":"q"},)"
                                R"({"id":"2","question":"q2","answer":"a2","confirmedActions":["send"],"status":"failed",)"
                                R"("error":"quota","runId":null,"citations":[["k","s","n","a","A"]]}]})"));
  auto opened = core_->assistant_conversation(kUuid).get();
  ASSERT_TRUE(opened) << opened.error().to_string();
  EXPECT_EQ(*opened, (tq::AssistantConversationResult{
                         "c", "t", std::nullopt,
                         {{"1", "q", "", {}, {}, "done", std::nullopt, std::nullopt},
                          {"2", "q2", "a2", {"send"}, {{"k", "s", "n", "a", "A"}}, "failed", "quota", std::nullopt}}}));

  // Null is not the same as absent for a status or an answer: leaving the field out gives the
  // default, while null makes the reply unreadable. A missing question or an action that is not a
  // string does too, and one bad turn loses the conversation.
  for (const std::string turn : {R"({"id":"1","question":"q","status":null})", R"({"id":"1","question":"q","answer":null})",
                                  R"({"id":"1"})", R"({"id":"1","question":"q","confirmedActions":[1]})"}) {
    firm_.always("GET", path, Reply::json(200, R"({"id":"c","title":"t","turns":[)" + turn + "]}"));
    EXPECT_EQ(core_->assistant_conversation(kUuid).get().error(), undecodable(path)) << turn;
  }
}

TEST_F(TqCoreAssistantTest, AConversationIdIsTestedAsGivenAndSentVerbatim) {
  // Unlike a question, which drops a bad id, opening a conversation has nothing to fall back on
  // and fails. Nothing is trimmed first, and text such as "../x" never gets into the request path.
  for (const auto& id : std::vector<std::string>{"", "latest", std::string(kUuid) + " ", std::string(" ") + kUuid, "../x"}) {
    EXPECT_EQ(core_->assistant_conversation(id).get().error(), FfiError::failed("transport: bad conversation id"))
        << id;
  }
  EXPECT_TRUE(firm_.requests().empty());
  for (const std::string id : {"0F8FAD5B-D9CB-469F-A165-70867728950E", "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
                               "{0f8fad5b-d9cb-469f-a165-70867728950e}"}) {
    // The fake has no such conversation, so the rejection shows that the request was made. The
    // target holds the id as given, capitals, colons and braces included.
    EXPECT_EQ(core_->assistant_conversation(id).get().error().kind(), FfiError::Kind::Rejected) << id;
    EXPECT_EQ(firm_.requests().back().target, "/assistant/conversations/" + id);
  }
}

}  // namespace

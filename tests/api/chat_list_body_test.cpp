// The chat inbox request's body and the lenient reading of its rows.

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "tq/api/messages/chat_list_body.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::api {
namespace {

using nlohmann::json;

// Compares as text, so key order and left-out keys count too, which a comparison of JSON values
// would partly hide.
std::string body_of(ChatListQuery query) { return base::to_compact_json(list_body(query)); }

TEST(ChatListBody, FiltersByView) {
  const std::string open = R"({"key":"done","op":"any_of","values":["false"]})";
  struct Case {
    ChatView view;
    std::optional<std::string> me_id;
    std::string filters;
  };
  // For `mine`, only a missing id drops the assignee filter, which gives the same body as `all`;
  // an empty id is still sent as a value. `done` replaces the open filter, while `urgent` is added
  // in front of it.
  for (const auto& c : {Case{ChatView::all, "s-1", "[" + open + "]"},
                        Case{ChatView::mine, "s-1", R"([{"key":"assignee","op":"any_of","values":["s-1"]},)" + open + "]"},
                        Case{ChatView::mine, "", R"([{"key":"assignee","op":"any_of","values":[""]},)" + open + "]"},
                        Case{ChatView::mine, std::nullopt, "[" + open + "]"},
                        Case{ChatView::urgent, "s-1", R"([{"key":"urgent","op":"any_of","values":["true"]},)" + open + "]"},
                        Case{ChatView::done, "s-1", R"([{"key":"done","op":"any_of","values":["true"]}])"}}) {
    EXPECT_EQ(body_of({.view = c.view, .me_id = c.me_id, .limit = 20}),
              R"({"filters":)" + c.filters + R"(,"limit":20,"tableKey":"comms.chat_threads"})");
  }
}

TEST(ChatListBody, ClampsTheLimitTrimsTheSearchAndKeepsTheCursor) {
  struct Case {
    std::uint32_t limit;
    int sent;
  };
  // The limit is held between 1 and 200. The last case does not fit a signed 32-bit integer, so
  // narrowing before clamping could turn it negative and send 1 instead of 200.
  for (const auto& c : {Case{0, 1}, Case{199, 199}, Case{200, 200}, Case{4'000'000'000u, 200}}) {
    EXPECT_EQ(list_body({.limit = c.limit})["limit"], c.sent) << c.limit;
  }
  // Trimming the search covers the no-break space as well as ASCII blanks. The cursor goes out
  // exactly as given, spaces included.
  const auto body = list_body({.search = "  tax \u00a0", .cursor = " c 1 ", .limit = 5});
  EXPECT_EQ(body["search"], "tax");
  EXPECT_EQ(body["cursor"], " c 1 ");
  EXPECT_EQ(base::to_compact_json(body).substr(0, 10), R"({"cursor":)");
  // A search that is blank after trimming is left out like an absent one.
  for (const auto& blank : {std::optional<std::string>("  \t"), std::optional<std::string>(""),
                            std::optional<std::string>()}) {
    EXPECT_FALSE(list_body({.search = blank, .limit = 5}).contains("search"));
  }
  EXPECT_FALSE(list_body({.cursor = "", .limit = 5}).contains("cursor"));
  EXPECT_FALSE(list_body({.cursor = std::nullopt, .limit = 5}).contains("cursor"));
  // A cursor is dropped only when empty or absent, so two spaces still count as one.
  EXPECT_EQ(list_body({.cursor = "  ", .limit = 5})["cursor"], "  ");
}

TEST(ChatRow, SkipsRowsWithoutAnId) {
  // An empty array stands for a row that is not an object: it is skipped like the others and must
  // not throw.
  for (const auto* row : {R"({"id":""})", R"({"id":true})", R"({"id":null})", "{}", "[]"}) {
    EXPECT_EQ(chat_row(json::parse(row)), std::nullopt) << row;
  }
  // A numeric id is accepted and turned into text, unlike the boolean above.
  EXPECT_EQ(chat_row(json::parse(R"({"id":17})"))->id, "17");
}

TEST(ChatRow, TakesTextsFlagsAndDefaults) {
  const auto row = chat_row(json::parse(
      R"({"id":"t-1","accountId":"a-1","accountName":4,"snippet":"hi","lastAuthorKind":null,)"
      R"("lastMessageAt":"t","urgentAt":false,"doneAt":null})"));
  ASSERT_TRUE(row);
  // A flag is set by any value other than null here, so `urgentAt` false still means urgent. The
  // number 4 becomes text and the missing subject an empty string.
  EXPECT_EQ(*row, (ChatRow{.id = "t-1", .account_id = "a-1", .account_name = "4", .subject = "", .snippet = "hi",
                           .last_author_kind = std::nullopt, .last_message_at = "t", .urgent = true, .done = false}));
}

// Text may carry one sign followed by digits and nothing else. Whatever cannot be read as a whole
// number counts as 0, and the row itself is kept.
TEST(ChatRow, ReadsOpenTasksFromNumbersAndStrictDecimalText) {
  struct Case {
    const char* value;
    std::int64_t tasks;
  };
  // The two large values are 2^64 - 1 and 2^63, both beyond a signed 64-bit integer; they must
  // give 0, not wrap. 2.0 is a floating-point number in JSON and gives 0 too.
  for (const auto& c : {Case{"3", 3}, Case{R"("3")", 3}, Case{R"("+3")", 3}, Case{R"("-2")", -2},
                        Case{R"(" 3")", 0}, Case{R"("3.0")", 0}, Case{"3.5", 0}, Case{"2.0", 0}, Case{R"("abc")", 0},
                        Case{R"("")", 0}, Case{R"("-")", 0}, Case{R"("+-2")", 0}, Case{"18446744073709551615", 0},
                        Case{R"("9223372036854775808")", 0}, Case{"-4", -4}, Case{"null", 0}}) {
    // The value is pasted in as raw JSON, so the quotes inside a case decide whether it arrives as
    // text or as a number.
    const auto row = chat_row(json::parse(std::string(R"({"id":"t","openTasks":)") + c.value + "}"));
    EXPECT_EQ(row->open_tasks, c.tasks) << c.value;
  }
}

}  // namespace
}  // namespace tq::api

// How refused chat, SMS and reaction requests are worded for the staff member.

#include <gtest/gtest.h>

#include <string>

#include "tq/api/messages/refusal.hpp"

namespace tq::api {
namespace {

// A 404 gets the fixed sentence whatever its title, unless its code is device_unknown. Other
// client refusals except 401 are worded from the title: it is trimmed, its first letter is
// capitalised, and a full stop is added unless it already ends in a stop, an exclamation mark or a
// question mark. Capitalising can lengthen the text, as ß becomes SS.
TEST(Refusal, WordsAClientRefusal) {
  struct Case {
    std::uint16_t status;
    std::string body;
    ApiError worded;
  };
  const std::string gone = "This conversation is no longer available.";
  // Outside 404, the HTTP error comes back unchanged when the title is missing, blank or not a
  // string, or when the body is not JSON; 401 and 500 stay as they are even with a title. Of two
  // title keys the last one counts.
  const Case cases[] = {
      {404, "", ApiError::refused(gone)},
      {404, R"({"title":"thread archived"})", ApiError::refused(gone)},
      {404, R"({"code":"device_unknown"})", ApiError::http(404, R"({"code":"device_unknown"})")},
      {422, R"({"title":"subject is required"})", ApiError::refused("Subject is required.")},
      {422, R"({"title":"  too late!  "})", ApiError::refused("Too late!")},
      {422, R"({"title":"Done already."})", ApiError::refused("Done already.")},
      {422, R"({"title":"why?"})", ApiError::refused("Why?")},
      {409, "{\"title\":\"\u00dfe\"}", ApiError::refused("SSe.")},
      {403, R"({"detail":"not yours"})", ApiError::http(403, R"({"detail":"not yours"})")},
      {403, R"({"title":"  "})", ApiError::http(403, R"({"title":"  "})")},
      {403, R"({"title":3})", ApiError::http(403, R"({"title":3})")},
      {403, "not json", ApiError::http(403, "not json")},
      {429, R"({"title":"slow down"})", ApiError::refused("Slow down.")},
      {422, R"({"title":"first","errors":{"a":1,"a":2},"title":"last"})", ApiError::refused("Last.")},
      {429, "", ApiError::http(429, "")},
      {401, R"({"title":"who?"})", ApiError::http(401, R"({"title":"who?"})")},
      {500, R"({"title":"broken"})", ApiError::http(500, R"({"title":"broken"})")},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(ApiError::http(c.status, c.body)), c.worded) << c.status << c.body;
}

// Neither function touches an error that is not an HTTP one, so an already worded refusal can pass
// through again.
TEST(Refusal, LeavesEveryOtherErrorAlone) {
  for (const auto& error : {ApiError::network("transport: x"), ApiError::device_revoked(), ApiError::unauthenticated(),
                            ApiError::not_registered(), ApiError::refused("Already a sentence.")}) {
    EXPECT_EQ(refusal(error), error);
    EXPECT_EQ(reaction_refusal(error), error);
  }
}

// The 404 sentence speaks of the message where refusal() speaks of the conversation; the
// device_unknown exception and the wording from a title are the same.
TEST(ReactionRefusal, NamesTheMessageWhenItIsGone) {
  EXPECT_EQ(reaction_refusal(ApiError::http(404, R"({"title":"x"})")),
            ApiError::refused("This message is no longer available."));
  EXPECT_EQ(reaction_refusal(ApiError::http(404, R"({"code":"device_unknown"})")),
            ApiError::http(404, R"({"code":"device_unknown"})"));
  EXPECT_EQ(reaction_refusal(ApiError::http(422, R"({"title":"not an emoji"})")), ApiError::refused("Not an emoji."));
}

}  // namespace
}  // namespace tq::api

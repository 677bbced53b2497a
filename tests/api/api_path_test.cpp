/*
 * Checks how ApiPath builds a request target from a base and its parts, and what it refuses. Calls
 * are chained and a bad part is reported only by build, which gives the finished text or one
 * error. Identifiers are checked and encoded, while plain query values are only encoded.
 */
#include "tq/api/api_path.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::api {
namespace {

TEST(ApiPath, EncodesEachIdentifierAsOneSegmentOrQueryValue) {
  const auto path = ApiPath("/documents")
                        .id("a/b?c#d e%", "document id")
                        .fixed("/content")
                        .query("limit", "5")
                        .query_id("accountId", "acc&x=1", "account id")
                        .build();
  ASSERT_TRUE(path.has_value());
  // The slash, question mark and hash in the id are escaped, so it can neither end its segment nor
  // open a query; the & in the account id cannot start another parameter.
  EXPECT_EQ(*path, "/documents/a%2Fb%3Fc%23d%20e%25/content?limit=5&accountId=acc%26x%3D1");
}

TEST(ApiPath, KeepsPlainIdentifiersAsTheyAre) {
  EXPECT_EQ(ApiPath("/chats").id("3f2a-9B_x.y~z", "thread id").build(), "/chats/3f2a-9B_x.y~z");
  EXPECT_EQ(ApiPath("/a").id("...", "item id").build(), "/a/...");
}

TEST(ApiPath, RefusesIdentifiersThatWouldNameAnotherResource) {
  // URL normalisation resolves dot segments, so /documents/../content would turn into /content.
  for (const std::string bad : {"", ".", ".."}) {
    SCOPED_TRACE("'" + bad + "'");
    const auto in_path = ApiPath("/documents").id(bad, "document id").fixed("/content").build();
    ASSERT_FALSE(in_path.has_value());
    EXPECT_EQ(in_path.error(), ApiError::refused("The document id is not valid."));

    const auto in_query = ApiPath("/documents/folders").query_id("accountId", bad, "account id").build();
    ASSERT_FALSE(in_query.has_value());
    EXPECT_EQ(in_query.error().to_string(), "The account id is not valid.");
  }
}

TEST(ApiPath, NamesTheFirstRefusedIdentifier) {
  // Two identifiers are bad here; the earlier one is reported and the later one does not replace
  // it.
  const auto path = ApiPath("/a").id("ok", "thread id").id("..", "message id").id("", "reaction id").build();
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().to_string(), "The message id is not valid.");
}

TEST(ApiPath, PlainQueryValuesAreEncodedNotChecked) {
  EXPECT_EQ(ApiPath("/accounts").query("search", "").query("q", "..").build(), "/accounts?search=&q=..");
  EXPECT_EQ(ApiPath("/accounts").query("search", "a b+c").build(), "/accounts?search=a%20b%2Bc");
}

TEST(ApiPath, FormEncodesForTheEndpointsThatReadItSo) {
  struct Case {
    std::string text;
    std::string encoded;
  };
  // A space becomes +, so a literal + has to become %2B. The tilde is escaped here, unlike in the
  // default encoding, and U+00DC gives one escape for each of its two UTF-8 bytes.
  for (const auto& c : {Case{"abc", "abc"}, Case{"a b", "a+b"}, Case{"x/y", "x%2Fy"}, Case{"50%", "50%25"},
                        Case{"\u00dc", "%C3%9C"}, Case{"a~*-._+", "a%7E*-._%2B"}, Case{"t:1", "t%3A1"}}) {
    EXPECT_EQ(ApiPath("/chats", PathEncoding::form).id(c.text, "conversation id").query("q", c.text).build(),
              "/chats/" + c.encoded + "?q=" + c.encoded);
  }
  EXPECT_EQ(ApiPath("/chats", PathEncoding::form).query("q", "").build(), "/chats?q=");
  EXPECT_EQ(ApiPath("/chats", PathEncoding::form).id("..", "conversation id").build().error(),
            ApiError::refused("The conversation id is not valid."));
}

}  // namespace
}  // namespace tq::api

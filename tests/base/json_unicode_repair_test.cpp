#include "tq/base/json_unicode_repair.hpp"

#include <gtest/gtest.h>

#include "tq/base/json_reader.hpp"

namespace tq::base {
namespace {

TEST(JsonUnicodeRepair, ReplacesBadBytesAndLoneSurrogatesSoThatTheTextReads) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> repaired;
  } cases[] = {
      {"valid text", R"({"n":"Caf\u00e9 \ud83d\ude00 é"})", std::nullopt},
      {"escaped backslash before u", R"({"n":"\\ud800"})", std::nullopt},
      {"raw 0xFF byte", "{\"n\":\"a\xFF" "b\"}", "{\"n\":\"a\xEF\xBF\xBD" "b\"}"},
      {"cut sequence", "{\"n\":\"\xE2\x82\"}", "{\"n\":\"\xEF\xBF\xBD\"}"},
      {"encoded surrogate", "{\"n\":\"\xED\xA0\x80\"}", "{\"n\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}"},
      {"lone high surrogate", R"({"n":"a\ud800b"})", R"({"n":"a\ufffdb"})"},
      {"lone low surrogate", R"({"n":"\uDC00"})", R"({"n":"\ufffd"})"},
      {"high surrogate before another high", R"({"n":"\ud800\ud800\udc00"})", R"({"n":"\ufffd\ud800\udc00"})"},
      {"surrogate in a key", R"({"\ud800":1})", R"({"\ufffd":1})"},
      {"escaped quote before a surrogate", R"({"n":"\"\ud800"})", R"({"n":"\"\ufffd"})"},
  };
  for (const auto& [name, text, repaired] : cases) {
    SCOPED_TRACE(name);
    const auto result = json_with_bad_unicode_replaced(text);
    EXPECT_EQ(result, repaired);
    EXPECT_TRUE(parse_json(result.value_or(text))) << "the strict reader takes the repaired text";
  }
}

}  // namespace
}  // namespace tq::base

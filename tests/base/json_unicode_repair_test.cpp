/*
 * Checks the repair of JSON text that holds invalid UTF-8 or unpaired surrogate escapes. The
 * repair returns nothing when the text needs no change, and otherwise the new text with the
 * positions of the strings it altered. Either way the resulting text must parse.
 */
#include "tq/base/json_unicode_repair.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tq/base/json_reader.hpp"

namespace tq::base {
namespace {

TEST(JsonUnicodeRepair, ReplacesBadBytesAndLoneSurrogatesSoThatTheTextReads) {
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> repaired;
    // Counting follows the text across nesting: in the last case "ok" is 0, "id" is 1 and its
    // value 2, which leads to {2, 6, 7}.
    std::vector<std::size_t> mended_strings;  // keys and values, counted from 0
  } cases[] = {
      {"valid text", R"({"n":"Caf\u00e9 \ud83d\ude00 é"})", std::nullopt, {}},
      {"escaped backslash before u", R"({"n":"\\ud800"})", std::nullopt, {}},
      {"raw 0xFF byte", "{\"n\":\"a\xFF" "b\"}", "{\"n\":\"a\xEF\xBF\xBD" "b\"}", {1}},
      {"cut sequence", "{\"n\":\"\xE2\x82\"}", "{\"n\":\"\xEF\xBF\xBD\"}", {1}},
      {"encoded surrogate", "{\"n\":\"\xED\xA0\x80\"}", "{\"n\":\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"}", {1}},
      {"lone high surrogate", R"({"n":"a\ud800b"})", R"({"n":"a\ufffdb"})", {1}},
      {"lone low surrogate", R"({"n":"\uDC00"})", R"({"n":"\ufffd"})", {1}},
      {"high surrogate before another high", R"({"n":"\ud800\ud800\udc00"})", R"({"n":"\ufffd\ud800\udc00"})", {1}},
      {"surrogate in a key", R"({"\ud800":1})", R"({"\ufffd":1})", {0}},
      {"escaped quote before a surrogate", R"({"n":"\"\ud800"})", R"({"n":"\"\ufffd"})", {1}},
      {"several strings, some mended",
       "[\"ok\",{\"id\":\"x\xFF\",\"n\":\"\\\"\",\"m\":\"\\udc00\"},\"\xC3\"]",
       "[\"ok\",{\"id\":\"x\xEF\xBF\xBD\",\"n\":\"\\\"\",\"m\":\"\\ufffd\"},\"\xEF\xBF\xBD\"]",
       {2, 6, 7}},
  };
  for (const auto& [name, text, repaired, mended_strings] : cases) {
    SCOPED_TRACE(name);
    const auto result = json_with_bad_unicode_replaced(text);
    ASSERT_EQ(result.has_value(), repaired.has_value());
    if (result) {
      EXPECT_EQ(result->text, *repaired);
      EXPECT_EQ(result->mended_strings, mended_strings);
    }
    EXPECT_TRUE(parse_json(result ? result->text : text)) << "the strict reader takes the repaired text";
  }
}

}  // namespace
}  // namespace tq::base

/*
 * Checks the two ways of reading JSON text: parse_json returns the whole value, while
 * parse_json_streaming hands the elements of one top-level array to a callback and returns the
 * rest with that array empty. Both are strict by default and refuse repeated keys, nesting deeper
 * than 128 and text after the value. A JsonLeniency relaxes single rules at named paths, and much
 * of the code pins down where such a path begins and ends. Results are mostly compared as compact
 * dumps, in which nlohmann::json sorts the keys, so expected texts are in alphabetical order and
 * not in that of the input.
 */
#include "tq/base/json_reader.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tq::base {
namespace {

// A depth of 2 gives "[[]]", so the depth is the number of arrays open at the innermost point.
std::string nested_arrays(std::size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A depth of 2 gives {"k":{"k":1}}. The number inside does not count as a level.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
  return text + "1" + std::string(depth, '}');
}

struct Accepted {
  const char* name;
  std::string text;
  std::string compact;  // the value written back compactly

  // GoogleTest finds this by argument-dependent lookup and prints the short name in place of the
  // raw text, which can be long or contain odd bytes.
  friend void PrintTo(const Accepted& param, std::ostream* out) { *out << param.name; }
};

class ParseJsonAccepts : public testing::TestWithParam<Accepted> {};

TEST_P(ParseJsonAccepts, ReadsTheWholeValue) {
  auto value = parse_json(GetParam().text);
  ASSERT_TRUE(value) << value.error().to_string();
  EXPECT_EQ(value->dump(), GetParam().compact);
}

// A key may come back in a sibling object or at another depth, since repetition matters within one
// object only. A depth of 128 is the deepest allowed; the refused cases go one further. The names
// become part of the test names, so they use letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJsonAccepts,
    testing::Values(
        Accepted{"object", R"({"b":[1,-2,2.5],"a":{"x":null}})",
                 R"({"a":{"x":null},"b":[1,-2,2.5]})"},
        Accepted{"trailing_white_space", "  {\"a\":true} \t\r\n ", R"({"a":true})"},
        Accepted{"scalar", "\"text\"", "\"text\""},
        Accepted{"same_key_in_sibling_objects", R"([{"a":1},{"a":2}])", R"([{"a":1},{"a":2}])"},
        Accepted{"same_key_at_two_depths", R"({"a":{"a":1}})", R"({"a":{"a":1}})"},
        Accepted{"utf8_and_escapes", "\"\xC3\xA9\\u00e9\\n\"", "\"\xC3\xA9\xC3\xA9\\n\""},
        Accepted{"arrays_128_deep", nested_arrays(128), nested_arrays(128)},
        Accepted{"objects_128_deep", nested_objects(128), nested_objects(128)}),
    [](const auto& info) { return std::string(info.param.name); });

struct Refused {
  const char* name;
  std::string text;
  const char* message_part;  // a part of the error message

  friend void PrintTo(const Refused& param, std::ostream* out) { *out << param.name; }
};

class ParseJsonRefuses : public testing::TestWithParam<Refused> {};

TEST_P(ParseJsonRefuses, WithAReadableMessage) {
  auto value = parse_json(GetParam().text);
  ASSERT_FALSE(value) << value->dump();
  EXPECT_NE(value.error().message.find(GetParam().message_part), std::string::npos)
      << value.error().message;
  // The library's own exception texts carry this prefix, and it must not reach the reader of the
  // message.
  EXPECT_EQ(value.error().message.find("json.exception"), std::string::npos)
      << value.error().message;
}

// A key whose first value was null still counts as given. 1e400 is valid JSON but lies beyond the
// range of a double, about 1.8e308. The byte order mark needs a check of its own, because the
// nlohmann parser skips one silently.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJsonRefuses,
    testing::Values(Refused{"empty", "", "empty"}, Refused{"blank", " \r\n\t ", "empty"},
                    Refused{"duplicate_key", R"({"a":1,"a":1})", "duplicate key \"a\""},
                    Refused{"duplicate_key_after_null", R"({"a":null,"a":1})", "duplicate key"},
                    Refused{"duplicate_key_at_depth_3", R"({"x":[{"y":{"z":1,"q":2,"z":3}}]})",
                            "duplicate key \"z\""},
                    Refused{"arrays_129_deep", nested_arrays(129), "deeper than 128"},
                    Refused{"objects_129_deep", nested_objects(129), "deeper than 128"},
                    Refused{"trailing_garbage", "{\"a\":1} x", "end of input"},
                    Refused{"second_value", "{}{}", "end of input"},
                    Refused{"trailing_comma", "[1,]", "syntax error"},
                    Refused{"single_quotes", "{'a':1}", "syntax error"},
                    Refused{"comment", "/*c*/1", "syntax error"},
                    Refused{"unfinished", "{\"a\":", "syntax error"},
                    Refused{"invalid_utf8", "\"\xFF\"", "syntax error"},
                    Refused{"number_overflow", "1e400", "overflow"},
                    Refused{"byte_order_mark", "\xEF\xBB\xBF{}", "byte order mark"}),
    [](const auto& info) { return std::string(info.param.name); });

// The path runs over keys from the top of the text. It covers just the members of the object it
// names, not the objects inside them.
TEST(ParseJsonLeniency, TakesTheLastValueOnlyInTheNamedObjects) {
  const JsonLeniency leniency{{"quarantine.fields"}};
  struct Case {
    std::string text;
    bool accepted;
  };
  // The second text repeats "fields" itself, which is a member of "quarantine" and so stays
  // strict. The last three leave a nested value before the repeated key comes, so they fail if the
  // reader loses track of its place on the way out: leniency must still begin at "fields" after
  // "before", and must have ended by "after" and "other".
  const Case cases[] = {
      {R"({"quarantine":{"fields":{"key":"a","key":"b"}}})", true},
      {R"({"quarantine":{"fields":{"key":"a"},"fields":{"key":"b"}}})", false},
      {R"({"fields":{"key":"a","key":"b"}})", false},
      {R"({"quarantine":{"fields":{"inner":{"key":"a","key":"b"}}}})", false},
      {R"({"list":[{"quarantine":{"fields":{"key":"a","key":"b"}}}]})", false},
      {R"([{"quarantine":{"fields":{"key":"a","key":"b"}}}])", false},
      {R"({"quarantine":{"before":{"deep":[{"x":{}}]},"fields":{"key":"a","key":"b"}}})", true},
      {R"({"quarantine":{"fields":{"key":"a"}},"after":{"key":"a","key":"b"}})", false},
      {R"({"quarantine":{"fields":{"inner":{}},"other":{"key":"a","key":"b"}}})", false},
  };
  for (const auto& [text, accepted] : cases) {
    const auto value = parse_json(text, leniency);
    EXPECT_EQ(value.has_value(), accepted) << text;
  }
  EXPECT_EQ(parse_json(cases[0].text, leniency).value()["quarantine"]["fields"]["key"], "b");
  EXPECT_FALSE(parse_json(cases[0].text)) << "strict without leniency";
}

// Unlike the list above, this one reaches down to any depth below the named value. In the path, []
// stands for an element of an array.
TEST(ParseJsonLeniency, TakesTheLastValueEverywhereUnderTheNamedValues) {
  const JsonLeniency leniency{.last_value_wins_under = {"items.[].payload"}};
  struct Case {
    std::string text;
    bool accepted;
  };
  // Repeating "payload" itself is refused, because that key belongs to the element above the named
  // value. "payloads" shows that keys are compared whole and not by their beginning.
  const Case cases[] = {
      {R"({"items":[{"payload":{"k":1,"k":2}}]})", true},
      {R"({"items":[{"payload":{"deep":[{"k":1,"k":2}]}}]})", true},
      {R"({"items":[{"id":1,"id":2}]})", false},
      {R"({"items":[{"payload":{},"payload":{}}]})", false},
      {R"({"items":[{"payloads":{"k":1,"k":2}}]})", false},
      {R"({"other":[{"payload":{"k":1,"k":2}}]})", false},
  };
  for (const auto& [text, accepted] : cases) {
    EXPECT_EQ(parse_json(text, leniency).has_value(), accepted) << text;
  }
  EXPECT_EQ(parse_json(cases[1].text, leniency).value()["items"][0]["payload"]["deep"][0]["k"], 2);
  const JsonLeniency everywhere{.last_value_wins_under = {""}};
  // The last value replaces the earlier one entirely: "a" drops 1 for the object, and inside it
  // "b" keeps 3.
  EXPECT_EQ(parse_json(R"({"a":1,"a":{"b":1,"b":3}})", everywhere).value().dump(), R"({"a":{"b":3}})");
}

// Elements of different kinds, null among them, arrive in order, and "entries" stays in the rest
// as an empty array. The "entries" nested under "before" is left alone, since only the key at the
// top level is meant.
TEST(ParseJsonStreaming, HandsOverTheElementsOneByOneAndKeepsTheRest) {
  std::vector<std::string> taken;
  const JsonElementSink take = [&](JsonElement&& element) {
    EXPECT_FALSE(element.fault) << element.fault->to_string();
    taken.push_back(element.value.dump());
  };
  const auto rest = parse_json_streaming(
      R"({"before":{"entries":[1]},"entries":[{"a":[1,2]},7,"x",[{}],null],"after":2})", "entries", take);

  ASSERT_TRUE(rest) << rest.error().to_string();
  EXPECT_EQ(taken, (std::vector<std::string>{R"({"a":[1,2]})", "7", R"("x")", "[{}]", "null"}));
  EXPECT_EQ(rest->dump(), R"({"after":2,"before":{"entries":[1]},"entries":[]})");

  // Strictness holds before, inside and after the streamed array, and for the streamed key itself
  // when it is given twice.
  const struct {
    std::string text;
    const char* error;
  } refused[] = {
      {R"({"entries":[1],"entries":[2]})", "duplicate key"},
      {R"({"before":{"k":1,"k":2},"entries":[]})", "duplicate key"},
      {R"({"entries":[],"after":[{"k":1,"k":2}]})", "duplicate key"},
      {R"({"entries":[1,}])", "syntax error"},
      {R"({"entries":[)" + std::string(200, '[') + std::string(200, ']') + "]}", "deeper than 128"},
  };
  for (const auto& [text, error] : refused) {
    const auto failed = parse_json_streaming(text, "entries", [](JsonElement&&) {});
    ASSERT_FALSE(failed) << text;
    EXPECT_NE(failed.error().message.find(error), std::string::npos) << failed.error().message;
  }
  EXPECT_EQ(parse_json_streaming(R"([{"entries":[1]}])", "entries", take).value().dump(), R"([{"entries":[1]}])")
      << "only the top-level object's array is streamed";
}

// A key given twice inside one element costs that element: it is handed over with the fault,
// the key's member null, and the parse goes on with the next element.
TEST(ParseJsonStreaming, HandsOverAnElementThatGivesAKeyTwiceWithItsFault) {
  const struct {
    const char* name;
    const char* element;
    const char* value;  // as handed over
    const char* fault;
  } cases[] = {
      {"top level of the element", R"({"seq":1,"id":"a","seq":2})", R"({"id":"a","seq":null})",
       R"(duplicate key "seq")"},
      {"thrice", R"({"seq":1,"seq":2,"seq":3})", R"({"seq":null})", R"(duplicate key "seq")"},
      {"nested object", R"({"s":{"n":"a","n":{"x":[1]}},"t":1})", R"({"s":{"n":null},"t":1})",
       R"(duplicate key "n")"},
      {"inside an array of the element", R"({"l":[{"k":1},{"k":1,"k":2}],"k":0})",
       R"({"k":0,"l":[{"k":1},{"k":null}]})", R"(duplicate key "k")"},
      {"the first of two faults", R"({"a":1,"a":2,"b":{"c":1,"c":1}})", R"({"a":null,"b":{"c":null}})",
       R"(duplicate key "a")"},
  };
  for (const auto& [name, element, value, fault] : cases) {
    SCOPED_TRACE(name);
    std::vector<JsonElement> taken;
    // The element under test stands between two sound ones, so the checks also show that its fault
    // touches neither neighbour.
    const auto text = std::string(R"({"entries":[{"before":1},)") + element + R"(,{"after":1}],"x":2})";
    const auto rest = parse_json_streaming(text, "entries", [&](JsonElement&& handed) {
      taken.push_back(std::move(handed));
    });

    ASSERT_TRUE(rest) << rest.error().to_string();
    EXPECT_EQ(rest->dump(), R"({"entries":[],"x":2})");
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_FALSE(taken[0].fault);
    EXPECT_EQ(taken[1].value.dump(), value);
    ASSERT_TRUE(taken[1].fault);
    // The exact comparison also shows that a repeated key is reported without a place, as
    // to_string() would otherwise add " at" and the path.
    EXPECT_EQ(taken[1].fault->to_string(), fault);
    EXPECT_FALSE(taken[2].fault) << "the next element starts clean";
    EXPECT_EQ(taken[2].value.dump(), R"({"after":1})");
  }
}

// Mended strings read as text, but where ids stand they break the rules: they fail a text read
// whole, and fault only their element of a streamed array.
TEST(ParseJsonLeniency, MendsStringsThatAreNotUnicodeButWhereUnicodeIsKeptStrict) {
  // Names are mended, with U+FFFD (EF BF BD) put in for what is not Unicode, while the three
  // listed places must hold valid text as it came.
  const JsonLeniency leniency{.mends_unicode = true, .unicode_strict_at = {"id", "items.[].id", "items.[].ref.[]"}};
  const struct {
    const char* name;
    std::string text;
    std::optional<std::string> read;  // compactly, none when refused
  } cases[] = {
      {"a name", "{\"id\":\"a\",\"name\":\"Sm\xFFth\"}", "{\"id\":\"a\",\"name\":\"Sm\xEF\xBF\xBDth\"}"},
      {"a lone surrogate in a name", R"({"name":"\ud800"})", "{\"name\":\"\xEF\xBF\xBD\"}"},
      {"an id", "{\"id\":\"a\xFF\"}", std::nullopt},
      {"an id with a lone surrogate", R"({"id":"a\udc00"})", std::nullopt},
      {"a valid id", "{\"id\":\"\xC3\xA9\",\"name\":\"\xFF\"}", "{\"id\":\"\xC3\xA9\",\"name\":\"\xEF\xBF\xBD\"}"},
      {"the same key elsewhere", "{\"x\":{\"id\":\"\xFF\"}}", "{\"x\":{\"id\":\"\xEF\xBF\xBD\"}}"},
      {"an id inside a list", "{\"items\":[{\"id\":\"\xFF\"}]}", std::nullopt},
      {"an element of a strict list", "{\"items\":[{\"ref\":[\"a\",\"\xFF\"]}]}", std::nullopt},
  };
  for (const auto& [name, text, read] : cases) {
    SCOPED_TRACE(name);
    const auto value = parse_json(text, leniency);
    ASSERT_EQ(value.has_value(), read.has_value()) << (value ? value->dump() : value.error().to_string());
    if (value) {
      EXPECT_EQ(value->dump(), *read);
    } else {
      EXPECT_EQ(value.error().message, "text that is not Unicode");
    }
    EXPECT_FALSE(parse_json(text)) << "nothing is mended without leniency";
  }

  // Streaming turns the same faults into faults of single elements: the text as a whole is read,
  // and all three elements are handed over.
  std::vector<JsonElement> taken;
  const auto rest = parse_json_streaming(
      "{\"items\":[{\"id\":\"a\xFF\",\"name\":\"b\xFF\"},{\"id\":\"c\",\"ref\":[\"\xFF\"]},{\"id\":\"d\"}]}", "items",
      [&](JsonElement&& element) { taken.push_back(std::move(element)); }, leniency);
  ASSERT_TRUE(rest) << rest.error().to_string();
  ASSERT_EQ(taken.size(), 3u);
  EXPECT_EQ(taken[0].value.dump(), "{\"id\":null,\"name\":\"b\xEF\xBF\xBD\"}") << "the mended id is not kept";
  // The path in the fault starts at the element, "id" and not "items[0].id". The value_or gives an
  // empty error if there is no fault, so the comparison fails cleanly instead of reading an empty
  // optional.
  EXPECT_EQ(taken[0].fault.value_or(JsonError{}).to_string(), "text that is not Unicode at id");
  EXPECT_EQ(taken[1].value.dump(), R"({"id":"c","ref":[null]})");
  EXPECT_TRUE(taken[1].fault);
  EXPECT_FALSE(taken[2].fault);
}

// The text is read a window at a time; where the first window ends, marked "|", it reads as the
// whole text does.
TEST(ParseJsonStreaming, ReadsAcrossTheEndOfAWindowAsTheWholeTextReaderDoes) {
  const struct {
    const char* name;
    std::string text;
    bool accepted;
  } cases[] = {
      {"utf8_sequence", "{\"entries\":[{\"name\":\"caf\xC3|\xA9\"},2],\"after\":3}", true},
      {"key_given_twice", R"({"entries":[1],"|entries":[2]})", false},
      {"text_after_the_value", R"({"entries":[1]}  |x)", false},
  };
  for (const auto& [name, marked, accepted] : cases) {
    SCOPED_TRACE(name);
    const auto cut = marked.find('|');
    // Pads with leading spaces, which JSON ignores, until the part before the bar ends exactly at
    // the window's end. For the repeated key the bar is at index 16, so kJsonStreamWindow - 16
    // spaces come first and the key's opening quote is the window's last byte.
    const auto text = std::string(kJsonStreamWindow - cut, ' ') + marked.substr(0, cut) + marked.substr(cut + 1);
    // The reader of the whole text serves as the reference: for the same text both must agree on
    // acceptance, message and value.
    const auto whole = parse_json(text);
    nlohmann::json taken = nlohmann::json::array();
    const auto streamed = parse_json_streaming(text, "entries", [&](JsonElement&& element) {
      taken.push_back(std::move(element.value));
    });

    ASSERT_EQ(whole.has_value(), accepted);
    if (!accepted) {
      ASSERT_FALSE(streamed);
      EXPECT_EQ(streamed.error().message, whole.error().message);
      continue;
    }
    ASSERT_TRUE(streamed) << streamed.error().to_string();
    EXPECT_EQ(taken, whole->at("entries"));
    // What streaming should leave over is the whole value with its array emptied.
    auto rest = *whole;
    rest["entries"] = nlohmann::json::array();
    EXPECT_EQ(*streamed, rest);
  }
}

// Letting the last value win relaxes the rule on repeated keys alone. Depth, text after the value
// and a byte order mark are judged as before.
TEST(ParseJsonLeniency, EverywhereStillRefusesWhatIsNoSingleValueOrTooDeep) {
  const std::string refused_texts[] = {nested_objects(129), nested_arrays(100'000), "{} x", "\xEF\xBB\xBF{}"};
  for (const auto& refused : refused_texts) {
    // The cut keeps a failure message short, as one of the texts is 200,000 characters long.
    EXPECT_FALSE(parse_json(refused, kLastValueWinsEverywhere)) << refused.substr(0, 20);
  }
}

// The path grows from the inside out, each call putting its step in front: "name", then
// "[2].name", then "items[2].name". A dot stands only before a key, so two indexes give "[1][0]",
// and without a path to_string() is the bare message.
TEST(JsonError, NamesThePlaceInsideTheValue) {
  auto error =
      JsonError{"expected a string, found null", {}}.inside("name").inside(2).inside("items");
  EXPECT_EQ(error.path, "items[2].name");
  EXPECT_EQ(error.to_string(), "expected a string, found null at items[2].name");
  EXPECT_EQ((JsonError{"bad", {}}.to_string()), "bad");
  EXPECT_EQ((JsonError{"bad", {}}.inside(0).inside(1).path), "[1][0]");
}

}  // namespace
}  // namespace tq::base

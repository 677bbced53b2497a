/*
 * Checks how JSON text becomes plain structs. Each sample record has a json_fields overload,
 * picked by a std::type_identity tag, that binds keys to members and gives every key a rule for
 * absent and null values. decode_json takes text to a record, going down through vectors and
 * nested records, and returns either the record or an error whose path locates the failure. The
 * parameterised suites pair input text with the expected result or path, while the integer and
 * scalar tests call read_json on single values.
 */
#include "tq/base/json_record.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tq::base {
namespace {

// Sample reply records, declared the way the service clients declare theirs.

enum class Kind { file, folder };

// The type_identity tag selects this overload, so an enum can be a record member with no field
// list of its own. Any value but the two strings, null and numbers included, ends in the error.
// Its path stays empty here, yet the bad kind in custom_reader_refuses is reported at
// messages[0].attachments[0].kind, so the enclosing readers supply the steps.
std::expected<Kind, JsonError> read_json_value(const nlohmann::json& value,
                                               std::type_identity<Kind>) {
  if (value == "file") return Kind::file;
  if (value == "folder") return Kind::folder;
  return std::unexpected(JsonError{"unknown kind", {}});
}

struct Attachment {
  std::string name;
  std::optional<std::string> mime_type;
  // The -1 here and the folder below differ from what the field rules give for null or a missing
  // value, so a reader that left these members untouched would fail the checks on b.txt.
  std::int64_t size = -1;
  Kind kind = Kind::folder;
};

auto json_fields(std::type_identity<Attachment>) {
  using R = Attachment;
  // The order of these calls counts as well as the keys: a record may also come as a JSON array,
  // whose elements are matched to the fields by position.
  return JsonFields<R>()
      .required("name", &R::name)
      .optional("mimeType", &R::mime_type)
      .null_default("size", &R::size)
      .defaulted("kind", &R::kind, Kind::file);
}

struct Message {
  std::string id;
  std::optional<std::string> edited_at;
  std::vector<Attachment> attachments;
};

auto json_fields(std::type_identity<Message>) {
  using R = Message;
  return JsonFields<R>()
      .required("id", &R::id)
      .nullable("editedAt", &R::edited_at)
      .defaulted("attachments", &R::attachments);
}

struct Thread {
  std::string id;
  std::vector<Message> messages;
  std::uint32_t unread = 0;
  // Takes a value of whatever JSON type as it stands, with no record declared for it.
  nlohmann::json extra;
};

auto json_fields(std::type_identity<Thread>) {
  using R = Thread;
  return JsonFields<R>()
      .required("id", &R::id)
      .required("messages", &R::messages)
      .null_default("unreadCount", &R::unread)
      .defaulted("extra", &R::extra);
}

TEST(JsonRecord, ReadsNestedListsOfRecords) {
  // The second attachment is an array, so "b.txt", null and null fill name, mimeType and size, and
  // kind is left off. The unknown key must be skipped however deeply it nests.
  auto thread = decode_json<Thread>(R"({
    "id": "t1", "unknown": {"deep": [1, 2, {"x": null}]}, "unreadCount": 3,
    "extra": {"any": ["value"]},
    "messages": [
      {"id": "m1", "editedAt": null},
      {"id": "m2", "editedAt": "2024-05-01T09:30:00Z", "attachments": [
        {"name": "a.pdf", "mimeType": "application/pdf", "size": 12, "kind": "folder"},
        ["b.txt", null, null]
      ]}
    ]})");
  ASSERT_TRUE(thread) << thread.error().to_string();
  EXPECT_EQ(thread->id, "t1");
  EXPECT_EQ(thread->unread, 3u);
  EXPECT_EQ(thread->extra, nlohmann::json::parse(R"({"any":["value"]})"));
  ASSERT_EQ(thread->messages.size(), 2u);
  EXPECT_EQ(thread->messages[0].edited_at, std::nullopt);
  EXPECT_TRUE(thread->messages[0].attachments.empty());
  EXPECT_EQ(thread->messages[1].edited_at, "2024-05-01T09:30:00Z");
  const auto& attachments = thread->messages[1].attachments;
  ASSERT_EQ(attachments.size(), 2u);
  EXPECT_EQ(attachments[0].mime_type, "application/pdf");
  EXPECT_EQ(attachments[0].size, 12);
  EXPECT_EQ(attachments[0].kind, Kind::folder);
  EXPECT_EQ(attachments[1].name, "b.txt");
  EXPECT_EQ(attachments[1].mime_type, std::nullopt);
  // The null in third place gives 0, the empty value of the type, because null_default has no
  // value of its own for this key. The absent fourth place gives the declared Kind::file.
  EXPECT_EQ(attachments[1].size, 0);
  EXPECT_EQ(attachments[1].kind, Kind::file);
}

struct Failure {
  const char* name;
  const char* text;
  const char* path;  // where the error points

  // GoogleTest finds this through argument-dependent lookup and prints the case name instead of
  // the raw bytes of the struct.
  friend void PrintTo(const Failure& param, std::ostream* out) { *out << param.name; }
};

class ThreadReadFails : public testing::TestWithParam<Failure> {};

TEST_P(ThreadReadFails, AndSaysWhere) {
  auto thread = decode_json<Thread>(GetParam().text);
  ASSERT_FALSE(thread);
  EXPECT_EQ(thread.error().path, GetParam().path) << thread.error().to_string();
}

// List positions in a path count from 0, and a missing key is named as if it were there: the
// second attachment of the second message lacks its name, which gives
// messages[1].attachments[1].name. An empty path stands for the document as a whole. The duplicate
// id is reported that way although it sits in messages[0], and it wins over the absent editedAt of
// the same message. The lambda makes the case name part of the test name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadReadFails,
    testing::Values(
        Failure{"not_a_record", R"("t1")", ""},
        Failure{"missing_list", R"({"id":"t1"})", "messages"},
        Failure{"null_list", R"({"id":"t1","messages":null})", "messages"},
        Failure{"wrong_type", R"({"id":1,"messages":[]})", "id"},
        Failure{"deep_missing_key",
                R"({"id":"t","messages":[{"id":"m","editedAt":null},{"id":"n","editedAt":null,
                    "attachments":[{"name":"a"},{"size":1}]}]})",
                "messages[1].attachments[1].name"},
        Failure{"deep_null_where_text", R"({"id":"t","messages":[{"id":"m","editedAt":null,
                    "attachments":[{"name":null}]}]})",
                "messages[0].attachments[0].name"},
        Failure{"nullable_absent", R"({"id":"t","messages":[{"id":"m"}]})", "messages[0].editedAt"},
        Failure{"custom_reader_refuses", R"({"id":"t","messages":[{"id":"m","editedAt":null,
                    "attachments":[{"name":"a","kind":"link"}]}]})",
                "messages[0].attachments[0].kind"},
        Failure{"integer_out_of_range", R"({"id":"t","messages":[],"unreadCount":-1})",
                "unreadCount"},
        Failure{"duplicate_key_in_element", R"({"id":"t","messages":[{"id":"m","id":"m"}]})", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// One record with a key of each rule, to show what each does with an absent key, null and a
// wrong type.
struct Rules {
  std::string required;
  std::optional<std::string> optional;
  std::optional<std::string> nullable;
  std::string defaulted;
  std::int64_t null_default = 0;
};

auto json_fields(std::type_identity<Rules>) {
  using R = Rules;
  // The defaults "fallback" and 7 differ from the members' initial values, so a summary shows
  // whether the declared default was really applied. The order r, o, n, d, z is also the element
  // order that the array cases rely on.
  return JsonFields<R>()
      .required("r", &R::required)
      .optional("o", &R::optional)
      .nullable("n", &R::nullable)
      .defaulted("d", &R::defaulted, "fallback")
      .null_default("z", &R::null_default, 7);
}

// Joins the members in declaration order, so {"r":"a","n":null} gives a|none|none|fallback|7. An
// empty optional and the text "none" look the same here, so no case should use that text as a
// value.
std::string summary(const Rules& rules) {
  return rules.required + "|" + rules.optional.value_or("none") + "|" +
         rules.nullable.value_or("none") + "|" + rules.defaulted + "|" +
         std::to_string(rules.null_default);
}

struct RuleCase {
  const char* name;
  const char* text;
  std::optional<std::string> read;  // the summary of the record read, none when the read fails

  friend void PrintTo(const RuleCase& param, std::ostream* out) { *out << param.name; }
};

class FieldRules : public testing::TestWithParam<RuleCase> {};

TEST_P(FieldRules, DecideWhatAbsentAndNullMean) {
  auto rules = decode_json<Rules>(GetParam().text);
  if (!GetParam().read) {
    // The streamed message is evaluated only when the check fails, which is when rules holds a
    // record, so the dereference is valid there.
    EXPECT_FALSE(rules) << summary(*rules);
    return;
  }
  ASSERT_TRUE(rules) << rules.error().to_string();
  EXPECT_EQ(summary(*rules), *GetParam().read);
}

// Absent and null are separate questions: optional and null_default accept both, nullable accepts
// null but not absence, defaulted accepts absence but not null, and required accepts neither. A
// wrong type fails under each rule and never falls back to the default. Keys are case-sensitive,
// so "R" is an unknown key beside "r".
INSTANTIATE_TEST_SUITE_P(
    Objects, FieldRules,
    testing::Values(
        RuleCase{"minimal", R"({"r":"a","n":null})", "a|none|none|fallback|7"},
        RuleCase{"all_given", R"({"r":"a","o":"b","n":"c","d":"e","z":5})", "a|b|c|e|5"},
        RuleCase{"required_absent", R"({"n":null})", std::nullopt},
        RuleCase{"required_null", R"({"r":null,"n":null})", std::nullopt},
        RuleCase{"required_wrong_type", R"({"r":1,"n":null})", std::nullopt},
        RuleCase{"optional_null", R"({"r":"a","o":null,"n":null})", "a|none|none|fallback|7"},
        RuleCase{"optional_wrong_type", R"({"r":"a","o":1,"n":null})", std::nullopt},
        RuleCase{"nullable_absent", R"({"r":"a"})", std::nullopt},
        RuleCase{"nullable_wrong_type", R"({"r":"a","n":false})", std::nullopt},
        RuleCase{"defaulted_null", R"({"r":"a","n":null,"d":null})", std::nullopt},
        RuleCase{"null_default_null", R"({"r":"a","n":null,"z":null})", "a|none|none|fallback|7"},
        RuleCase{"null_default_wrong_type", R"({"r":"a","n":null,"z":"5"})", std::nullopt},
        RuleCase{"unknown_keys_ignored", R"({"r":"a","n":null,"R":1,"x":[{}]})",
                 "a|none|none|fallback|7"}),
    [](const auto& info) { return std::string(info.param.name); });

// Places missing at the end of an array act like absent keys: ["a",null,null] leaves off d and z,
// which take their defaults, while ["a","b"] leaves off the nullable n and fails. An explicit null
// still counts as null. A sixth element is refused, unlike an unknown key in an object.
INSTANTIATE_TEST_SUITE_P(
    Arrays, FieldRules,
    testing::Values(RuleCase{"all_given", R"(["a","b","c","e",5])", "a|b|c|e|5"},
                    RuleCase{"short_array_defaults_the_rest", R"(["a",null,null])",
                             "a|none|none|fallback|7"},
                    RuleCase{"required_left_off", "[]", std::nullopt},
                    RuleCase{"nullable_left_off", R"(["a","b"])", std::nullopt},
                    RuleCase{"null_in_defaulted_place", R"(["a",null,null,null])", std::nullopt},
                    RuleCase{"longer_than_declared", R"(["a","b","c","e",5,6])", std::nullopt},
                    RuleCase{"wrong_type_in_place", R"(["a","b","c",4])", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty optional in a case means the read must fail. The ASSERT checks need a void function and
// leave only this helper, so after a fatal failure the calling test goes on with its next table.
template <class T>
void expect_integer_reads(const std::vector<std::pair<const char*, std::optional<T>>>& cases) {
  for (const auto& [text, expected] : cases) {
    auto value = parse_json(text);
    // Every text must parse, even a number too large for 64 bits, so that the refusal under test
    // comes from read_json and not from the parser.
    ASSERT_TRUE(value) << text;
    auto read = read_json<T>(*value);
    if (expected) {
      ASSERT_TRUE(read) << text << ": " << read.error().to_string();
      EXPECT_EQ(*read, *expected) << text;
    } else {
      EXPECT_FALSE(read) << text << " read as " << *read;
    }
  }
}

TEST(JsonIntegers, AreReadOnlyWithinTheirRange) {
  // The limits are tried on both sides, 65535 and 65536. 1.0 and 1e2 have whole values but are not
  // written as integers, so they are refused.
  expect_integer_reads<std::uint16_t>({{"0", 0},
                                       {"65535", 65535},
                                       {"65536", std::nullopt},
                                       {"-1", std::nullopt},
                                       {"1.0", std::nullopt},
                                       {"1e2", std::nullopt},
                                       {"\"1\"", std::nullopt},
                                       {"true", std::nullopt},
                                       {"null", std::nullopt}});
  expect_integer_reads<std::int8_t>(
      {{"-128", -128}, {"127", 127}, {"-129", std::nullopt}, {"128", std::nullopt}});
  // 9223372036854775808 is one above INT64_MAX but still fits an unsigned 64-bit integer, so a
  // conversion without a range check could turn it negative.
  expect_integer_reads<std::int64_t>({{"-9223372036854775808", INT64_MIN},
                                      {"9223372036854775807", INT64_MAX},
                                      {"9223372036854775808", std::nullopt},
                                      {"-9223372036854775809", std::nullopt},
                                      {"-0", 0}});
  expect_integer_reads<std::uint64_t>({{"18446744073709551615", UINT64_MAX},
                                       {"18446744073709551616", std::nullopt},
                                       {"-1", std::nullopt}});
}

TEST(JsonIntegers, OutOfRangeMessageShowsTheNumberAndTheRange) {
  auto read = read_json<std::uint16_t>(nlohmann::json(70000));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message, "the number 70000 is outside 0..65535");
}

TEST(JsonScalars, ReadOnlyTheirOwnJsonType) {
  // An integer is accepted where a double is wanted, the one widening shown here; text and bool
  // targets do not convert from numbers. Comparing the result directly also covers failure, since
  // an error never equals a value.
  EXPECT_EQ(read_json<double>(nlohmann::json(3)), 3.0);
  EXPECT_EQ(read_json<double>(nlohmann::json(2.5)), 2.5);
  EXPECT_FALSE(read_json<double>(nlohmann::json("2.5")));
  EXPECT_EQ(read_json<bool>(nlohmann::json(true)), true);
  EXPECT_FALSE(read_json<bool>(nlohmann::json(1)));
  EXPECT_FALSE(read_json<std::string>(nlohmann::json(1)));
  EXPECT_FALSE(read_json<std::vector<std::string>>(nlohmann::json::parse(R"({"a":"b"})")));
  EXPECT_EQ(read_json<nlohmann::json>(nlohmann::json(nullptr)), nlohmann::json(nullptr));
}

struct Renamed {
  std::optional<std::int64_t> size;
  std::string label;
};

auto json_fields(std::type_identity<Renamed>) {
  using R = Renamed;
  // The alias belongs to the field declared just before it, here size.
  return JsonFields<R>().optional("size", &R::size).alias("sizeBytes").defaulted("label", &R::label);
}

TEST(JsonAlias, ReadsTheValueUnderEitherNameButNotUnderBoth) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> size;  // ignored when the read fails
    bool reads;
    const char* error_path;  // where a failed read says it failed
  };
  // Giving both names fails even when the values agree or are both null, and the error points at
  // the record itself. A wrong type is reported under the name used in the text, sizeBytes. The
  // alias takes no array place of its own, so [5,"x"] fills size and label.
  for (const auto& c : {Case{R"({"size":7})", 7, true, ""},
                        Case{R"({"sizeBytes":2048})", 2048, true, ""},
                        Case{R"({"sizeBytes":null})", std::nullopt, true, ""},
                        Case{R"({"label":"x"})", std::nullopt, true, ""},
                        Case{R"({"size":1,"sizeBytes":1})", std::nullopt, false, ""},
                        Case{R"({"size":null,"sizeBytes":null})", std::nullopt, false, ""},
                        Case{R"({"sizeBytes":"1"})", std::nullopt, false, "sizeBytes"},
                        Case{R"([5,"x"])", 5, true, ""}}) {
    SCOPED_TRACE(c.text);
    auto read = decode_json<Renamed>(c.text);
    // Stops before the branches below, which would otherwise read a value or an error that is not
    // there.
    ASSERT_EQ(read.has_value(), c.reads);
    if (c.reads) {
      EXPECT_EQ(read->size, c.size);
    } else {
      EXPECT_EQ(read.error().path, c.error_path);
    }
  }
}

}  // namespace
}  // namespace tq::base

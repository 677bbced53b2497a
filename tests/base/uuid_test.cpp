/*
 * Fixes which spellings of a UUID are read and that each of them comes back as the same
 * lower-case, hyphenated text. is_uuid is asked about the same strings as parse_uuid, so the two
 * cannot drift apart. Freshly made UUIDs are then read back through the parser.
 */
#include "tq/base/uuid.hpp"

#include <gtest/gtest.h>

namespace tq::base {
namespace {

constexpr const char* kCanonical = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(ParseUuid, ReadsEveryUsualForm) {
  const char* forms[] = {
      "0f8fad5b-d9cb-469f-a165-70867728950e",
      "0F8FAD5B-D9CB-469F-A165-70867728950E",
      "0f8fad5bd9cb469fa16570867728950e",
      "{0f8fad5b-d9cb-469f-a165-70867728950e}",
      "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      "URN:Uuid:0F8FAD5B-d9cb-469f-a165-70867728950e",
  };
  for (const char* text : forms) {
    auto uuid = parse_uuid(text);
    ASSERT_TRUE(uuid) << text;
    EXPECT_EQ(uuid->to_string(), kCanonical) << text;
    // Bytes follow the order of the text: the first pair, 0f, is bytes[0] and the last, 0e, is
    // bytes[15].
    EXPECT_EQ(uuid->bytes[0], 0x0F);
    EXPECT_EQ(uuid->bytes[15], 0x0E);
    EXPECT_TRUE(is_uuid(text));
  }
}

TEST(ParseUuid, RefusesEverythingElse) {
  // Most entries are one change away from an accepted form. The last has the right length and 32
  // digits, so only the place of its fourth hyphen can refuse it.
  const char* invalid[] = {
      "",
      "0f8fad5bd9cb469fa16570867728950",                  // 31 digits
      "0f8fad5bd9cb469fa16570867728950e0",                // 33 digits
      "0f8fad5bd-9cb-469f-a165-70867728950e",             // first hyphen one late
      "0f8fad5b-d9cb-469f-a165-70867728950g",             // not hex
      "0f8fad5b-d9cb-469f-a165+70867728950e",             // plus for a hyphen
      "{0f8fad5bd9cb469fa16570867728950e}",               // braces around the plain form
      "{0f8fad5b-d9cb-469f-a165-70867728950e",            // brace not closed
      "urn:uuid:0f8fad5bd9cb469fa16570867728950e",        // prefix before the plain form
      "urn:uuid:{0f8fad5b-d9cb-469f-a165-70867728950e}",  // prefix and braces
      "uuid:0f8fad5b-d9cb-469f-a165-70867728950e",
      " 0f8fad5b-d9cb-469f-a165-70867728950e",
      "0f8fad5b-d9cb-469f-a165-70867728950e\n",
      "0f8fad5b-d9cb-469f-a16-570867728950e",
  };
  for (const char* text : invalid) {
    EXPECT_FALSE(parse_uuid(text)) << text;
    EXPECT_FALSE(is_uuid(text)) << text;
  }
}

TEST(NewUuidV4, IsARandomVersion4UuidInLowerCase) {
  auto first = new_uuid_v4();
  auto second = new_uuid_v4();
  EXPECT_NE(first, second);
  for (const auto& text : {first, second}) {
    ASSERT_EQ(text.size(), 36u);
    // Index 14 opens the third group (8 + 1 + 4 + 1) and holds the version.
    EXPECT_EQ(text[14], '4') << text;
    // Index 19 opens the fourth group. The variant fixes its top two bits to 10, which leaves 8,
    // 9, a or b.
    EXPECT_NE(std::string_view("89ab").find(text[19]), std::string_view::npos) << text;
    auto parsed = parse_uuid(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(parsed->to_string(), text);
  }
}

}  // namespace
}  // namespace tq::base

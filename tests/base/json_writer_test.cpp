/*
 * Checks the compact text written for JSON values: key order, escaping, omitted optionals and
 * invalid UTF-8.
 */
#include "tq/base/json_writer.hpp"

#include <gtest/gtest.h>

namespace tq::base {
namespace {

TEST(JsonWriter, WritesSortedKeysCompactly) {
  nlohmann::json body;
  body["b"] = 1;
  body["a"] = {{"z", nullptr}, {"y", "line\nbreak \"quoted\" \xC3\xA9"}};
  body["B"] = std::vector<int>{1, 2};
  // Sorting goes by byte value, so "B" comes before "a". The literal is split because a raw string
  // would not interpret the \xC3\xA9 escapes.
  EXPECT_EQ(to_compact_json(body), R"({"B":[1,2],"a":{"y":"line\nbreak \"quoted\" )"
                                   "\xC3\xA9"
                                   R"(","z":null},"b":1})");
}

TEST(JsonWriter, WritesDeclaredKeysInTheirOrder) {
  nlohmann::ordered_json body;
  body["zeta"] = "first";
  body["alpha"] = 2;
  body["mid"] = nlohmann::ordered_json::array();
  EXPECT_EQ(to_compact_json(body), R"({"zeta":"first","alpha":2,"mid":[]})");
}

TEST(JsonWriter, LeavesAbsentValuesOut) {
  nlohmann::ordered_json body;
  body["name"] = "n";
  put_if_present(body, "parentId", std::optional<std::string>{});
  put_if_present(body, "size", std::optional<std::int64_t>{12});
  // An empty string is still a present value and is written; only an empty optional leaves its key
  // out.
  put_if_present(body, "empty", std::optional<std::string>{""});
  EXPECT_EQ(to_compact_json(body), R"({"name":"n","size":12,"empty":""})");
}

TEST(JsonWriter, ReplacesInvalidUtf8InsteadOfFailing) {
  // The split ends the hex escape, which would otherwise take in the b as another digit.
  EXPECT_EQ(to_compact_json(nlohmann::json("a\xFF"
                                           "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
}

}  // namespace
}  // namespace tq::base

/*
 * Checks how an error reply's body is read, first for its machine code, then for words to show a
 * user, then for tests that pair the code with an HTTP status. The code is read strictly, so a
 * repeated key voids it, while the words tolerate one. Text that is not a whole JSON object yields
 * neither.
 */
#include "tq/api/problem.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tq::api {
namespace {

TEST(Problem, ReadsTheCodeOfAWholeJsonObjectOnly) {
  struct Case {
    std::string body;
    // An empty code is still a code; no value means that none could be read.
    std::optional<std::string> code;
  };
  const std::vector<Case> cases = {
      {R"({"code":"device_revoked"})", "device_revoked"},
      {R"(  {"title":"x","code":"device_required"}  )", "device_required"},
      {R"({"code":""})", ""},
      {R"({"code":7})", std::nullopt},
      {R"({"title":"no code"})", std::nullopt},
      {R"({"code":"a"} trailing)", std::nullopt},
      {R"({"code":"a","code":"b"})", std::nullopt},
      {R"(["code","a"])", std::nullopt},
      {"Service Unavailable", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(problem_code(c.body), c.code);
  }
}

TEST(Problem, WordsAreTheFirstNonBlankOfTitleDetailMessageTrimmed) {
  struct Case {
    std::string body;
    std::optional<std::string> words;
  };
  // Fields are tried by rank, not by their order in the body. A title of 7 and a null detail are
  // passed over, and the message loses its ideographic and no-break spaces to leave "m".
  const std::vector<Case> cases = {
      {R"({"title":"  Register this Mac first  "})", "Register this Mac first"},
      {R"({"message":"m","detail":"d","title":"t"})", "t"},
      {R"({"title":"   ","detail":"d"})", "d"},
      {R"({"title":7,"detail":null,"message":"\u3000m\u00a0"})", "m"},
      {R"({"title":"\u2003"})", std::nullopt},
      {R"({"code":"device_required"})", std::nullopt},
      {R"({"title":"t"} x)", std::nullopt},
      {"plain words", std::nullopt},
      // Words only dress an error: a key given twice keeps its last value.
      {R"({"title":"first","errors":{"a":1,"a":2},"title":"last"})", "last"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(problem_words(c.body), c.words);
  }
}

// Each code is tied to one status: 401 for revoked and required, 404 for unknown. Letter case
// counts.
TEST(Problem, DeviceTestsNeedBothTheStatusAndTheExactCode) {
  const std::string revoked = R"({"code":"device_revoked"})";
  const std::string required = R"({"code":"device_required"})";
  const std::string unknown = R"({"code":"device_unknown"})";
  EXPECT_TRUE(is_device_revoked(401, revoked));
  EXPECT_FALSE(is_device_revoked(403, revoked));
  EXPECT_FALSE(is_device_revoked(401, R"({"code":"Device_Revoked"})"));
  EXPECT_TRUE(is_device_required(401, required));
  EXPECT_FALSE(is_device_required(401, revoked));
  EXPECT_TRUE(is_device_unknown(404, unknown));
  EXPECT_FALSE(is_device_unknown(401, unknown));
  EXPECT_FALSE(is_device_revoked(401, R"({"code":""})"));
  // The overload for errors applies the same rule. A network error carries no HTTP status, so the
  // same body text does not make it match.
  EXPECT_TRUE(is_device_unknown(ApiError::http(404, unknown)));
  EXPECT_FALSE(is_device_unknown(ApiError::http(410, unknown)));
  EXPECT_FALSE(is_device_unknown(ApiError::network(unknown)));
}

}  // namespace
}  // namespace tq::api

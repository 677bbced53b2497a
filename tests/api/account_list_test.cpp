// The account list query the service receives, and the accounts read from its rows.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tq/api/accounts/accounts_client.hpp"
#include "tq/base/json_writer.hpp"

namespace tq::api {
namespace {

using nlohmann::json;

std::string body_of(std::optional<std::string> search, std::uint32_t limit) {
  return base::to_compact_json(AccountsClient::list_body(search, limit));
}

// Compares the serialised text and not the parsed object, so a change in key order fails here too,
// including the order inside "sort".
TEST(AccountListBody, HoldsEveryKeyInAscendingByteOrder) {
  EXPECT_EQ(body_of("Smith", 10),
            R"({"limit":10,"search":"Smith","sort":{"dir":"asc","key":"name"},"tableKey":"crm.accounts"})");
}

TEST(AccountListBody, TrimsTheSearchAndLeavesOutOneThatIsBlank) {
  struct Case {
    std::optional<std::string> search;
    std::optional<std::string> sent;  // none: no "search" key
  };
  // Trimming covers Unicode white space as well as ASCII: U+00A0 and U+3000 around "Smith & Sons"
  // go while its inner spaces stay. A search made only of such characters counts as no search.
  for (const auto& c : {Case{"  Smith  ", "Smith"}, Case{"\t\u00a0Smith & Sons\u3000\n", "Smith & Sons"},
                        Case{"   ", std::nullopt}, Case{"\u2003\u00a0", std::nullopt}, Case{"", std::nullopt},
                        Case{std::nullopt, std::nullopt}}) {
    const auto body = AccountsClient::list_body(c.search, 10);
    SCOPED_TRACE(c.search.value_or("(none)"));
    if (c.sent) {
      EXPECT_EQ(body.at("search"), *c.sent);
    } else {
      // The whole text is compared so that a "search" key sent with an empty or null value would
      // fail as well.
      EXPECT_EQ(base::to_compact_json(body),
                R"({"limit":10,"sort":{"dir":"asc","key":"name"},"tableKey":"crm.accounts"})");
    }
  }
}

TEST(AccountListBody, ClampsTheLimitToOneThroughTwoHundred) {
  struct Case {
    std::uint32_t asked;
    int sent;
  };
  // Both bounds are tried from each side: 0 rises to 1 and 201 falls to 200. UINT32_MAX would turn
  // negative if it were cast to a 32-bit int before the clamp.
  for (const auto& c : {Case{0, 1}, Case{1, 1}, Case{20, 20}, Case{200, 200}, Case{201, 200}, Case{500, 200},
                        Case{UINT32_MAX, 200}}) {
    EXPECT_EQ(AccountsClient::list_body(std::nullopt, c.asked).at("limit"), c.sent) << c.asked;
  }
}

TEST(AccountRefs, KeepRowsWithATextIdInTheServicesOrder) {
  struct Case {
    const char* row;
    std::optional<AccountRef> account;  // none: the row is skipped
  };
  // Only a non-empty string id keeps a row. A name that is missing, null or not a string becomes
  // empty, and displayName does not stand in for it.
  const std::vector<Case> cases{
      {R"({"id":"a-2","name":"Zed"})", AccountRef{"a-2", "Zed"}},
      {R"({"id":7,"name":"Number id"})", std::nullopt},
      {R"({"name":"No id"})", std::nullopt},
      {R"({"id":"","name":"Empty id"})", std::nullopt},
      {R"({"id":null,"name":"Null id"})", std::nullopt},
      {R"({"id":"a-1"})", AccountRef{"a-1", ""}},
      {R"({"id":"a-3","name":null})", AccountRef{"a-3", ""}},
      {R"({"id":"a-4","name":42})", AccountRef{"a-4", ""}},
      {R"({"id":"a-5","name":"","displayName":"Shown"})", AccountRef{"a-5", ""}},
      {R"({"id":"a-1","name":"Again"})", AccountRef{"a-1", "Again"}},
  };
  std::vector<RowObject> rows;
  std::vector<AccountRef> expected;
  for (const auto& c : cases) {
    rows.push_back(RowObject{json::parse(c.row)});
    if (c.account) expected.push_back(*c.account);
  }

  // The rows give a-2 before a-1, and a-1 twice with different names, so sorting or merging by id
  // would change the result.
  EXPECT_EQ(account_refs(rows), expected) << "neither sorted nor de-duplicated";
  EXPECT_TRUE(account_refs({}).empty());
}

}  // namespace
}  // namespace tq::api

// Client accounts listed through the core against the fake service: what is asked, the
// accounts answered in the service's order, replies that fail, and a revoked device.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core_drive_fixture.hpp"
#include "tq/drived/accounts.hpp"
#include "tq/testing/fake_accounts.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::Reply;

// Three of the five names hold "smith" in some mix of capitals, so a search for it has to ignore
// case, and a limit of two has to leave one match out.
class CoreAccountsTest : public CoreDriveFixture {
 protected:
  void SetUp() override {
    CoreDriveFixture::SetUp();
    for (const auto* name : {"Smithson Ltd", "Adams", "smith & co", "Jones Smith", "Brown"}) {
      accounts_.add_account({.id = std::string("acc-") + name, .name = name});
    }
  }

  static ApiTask<std::vector<AccountItem>> search(Core& core, std::string query, std::uint32_t limit) {
    return core.accounts().search_accounts(std::move(query), limit);
  }
  // The bodies the account list received, in order.
  std::vector<std::string> list_bodies() const {
    std::vector<std::string> bodies;
    for (const auto& request : firm_.requests_for("POST", "/v1/accounts/list")) bodies.push_back(request.body);
    return bodies;
  }

  tq::testing::FakeAccounts accounts_{firm_, "/v1"};
};

TEST_F(CoreAccountsTest, ASearchAnswersTheMatchingAccountsByNameUpToTheLimit) {
  auto core = make_core();

  auto found = run_on_runtime(search(*core, "  smith ", 2));

  ASSERT_TRUE(found) << found.error().to_string();
  // The fake sorts capitals before small letters, so the matches run "Jones Smith", "Smithson
  // Ltd", "smith & co", and a limit of 2 drops the last. The body below shows that the blanks
  // around the query are cut off before it is sent.
  EXPECT_EQ(*found, (std::vector<AccountItem>{{"acc-Jones Smith", "Jones Smith"}, {"acc-Smithson Ltd", "Smithson Ltd"}}));
  EXPECT_EQ(list_bodies(), (std::vector<std::string>{
                               R"({"limit":2,"search":"smith","sort":{"dir":"asc","key":"name"},"tableKey":"crm.accounts"})"}));
}

TEST_F(CoreAccountsTest, RecentAccountsAreTheFirstTwentyByNameWithoutASearch) {
  // These thirty make 35 accounts. In the fake's order Adams, Brown, Jones Smith and Smithson Ltd
  // come first, then Z10 onwards, with "smith & co" after every Z. The twentieth is therefore the
  // sixteenth Z name, Z25.
  for (int n = 10; n < 40; ++n) accounts_.add_account({.id = "more-" + std::to_string(n), .name = "Z" + std::to_string(n)});
  auto core = make_core();

  auto recent = run_on_runtime(core->accounts().recent_accounts());
  // A query of blanks is sent with no "search" key at all, and a limit of 0 goes out as 1, which
  // is why a single account comes back.
  auto blank = run_on_runtime(search(*core, " \t ", 0));

  ASSERT_TRUE(recent) << recent.error().to_string();
  ASSERT_EQ(recent->size(), 20u);
  EXPECT_EQ(recent->front(), (AccountItem{"acc-Adams", "Adams"}));
  EXPECT_EQ(recent->back(), (AccountItem{"more-25", "Z25"}));
  ASSERT_TRUE(blank) << blank.error().to_string();
  EXPECT_EQ(*blank, (std::vector<AccountItem>{{"acc-Adams", "Adams"}}));
  EXPECT_EQ(list_bodies(),
            (std::vector<std::string>{R"({"limit":20,"sort":{"dir":"asc","key":"name"},"tableKey":"crm.accounts"})",
                                      R"({"limit":1,"sort":{"dir":"asc","key":"name"},"tableKey":"crm.accounts"})"}));
}

TEST_F(CoreAccountsTest, TheAnswerKeepsTheServicesOrderAndSkipsRowsWithoutATextId) {
  // "b" comes before "a" to show that the client does not sort again. The number 9 is not turned
  // into a text id, and a row with an id but no name is kept with an empty name.
  accounts_.queue_reply(Reply::json(
      200, R"({"rows":[{"id":"b","name":"Beta"},{"id":9,"name":"Nine"},{"name":"None"},{"id":"a"}],"total":4})"));
  auto core = make_core();

  auto found = run_on_runtime(search(*core, "x", 10));

  ASSERT_TRUE(found) << found.error().to_string();
  EXPECT_EQ(*found, (std::vector<AccountItem>{{"b", "Beta"}, {"a", ""}}));
}

TEST_F(CoreAccountsTest, AReplyIsReadWholeOrRefused) {
  struct Case {
    std::string name;
    Reply reply;
    bool refused;  // otherwise answers no accounts
  };
  // A missing "rows" reads as an empty list, but a null one is refused. A row that is not an
  // object spoils the whole reply, unlike an object without a text id, which is only skipped. With
  // "rows" given twice, keeping either list would hide the other.
  const std::vector<Case> cases{
      {"no rows", Reply::json(200, "{}"), false},
      {"empty rows", Reply::json(200, R"({"rows":[]})"), false},
      {"not JSON", Reply{.status = 200, .body = "<html>busy</html>"}, true},
      {"rows null", Reply::json(200, R"({"rows":null})"), true},
      {"rows not a list", Reply::json(200, R"({"rows":{"id":"a"}})"), true},
      {"a row that is a string", Reply::json(200, R"({"rows":[{"id":"a","name":"A"},"b"]})"), true},
      {"rows given twice", Reply::json(200, R"({"rows":[],"rows":[{"id":"a"}]})"), true},
  };
  auto core = make_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    accounts_.queue_reply(c.reply);

    auto found = run_on_runtime(search(*core, "a", 5));

    if (!c.refused) {
      ASSERT_TRUE(found) << found.error().to_string();
      EXPECT_TRUE(found->empty());
      continue;
    }
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind(), ApiError::Kind::Network) << found.error().to_string();
  }
  EXPECT_EQ(list_bodies().size(), cases.size()) << "a 2xx reply is not asked again";
}

TEST_F(CoreAccountsTest, ARevokedDeviceIsWipedAndSaidSo) {
  accounts_.queue_reply(Reply::json(401, R"({"code":"device_revoked"})"));
  auto core = make_core();

  auto found = run_on_runtime(core->accounts().recent_accounts());

  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().kind(), ApiError::Kind::DeviceRevoked);
  // The file is looked for as soon as the call returns, so the wipe has to be done before the
  // error is answered.
  EXPECT_FALSE(fs::exists(data_dir() / "device.json"));
}

}  // namespace
}  // namespace tq::drived::testing

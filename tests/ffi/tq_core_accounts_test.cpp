// The exported account lists against the fake firm: the accounts as the host receives them,
// and their failures by the host's kinds.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "tq/testing/fake_accounts.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tq::AccountResult;
using tq::FfiError;
using tq::testing::Reply;

// The device is registered before a test makes its core. The accounts are added out of name order,
// so a sorted reply can be told from one in order of insertion.
class TqCoreAccountsTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override {
    register_device();
    accounts_.add_account({.id = "a-3", .name = "Carter"});
    accounts_.add_account({.id = "a-1", .name = "Abbott"});
    accounts_.add_account({.id = "a-2", .name = "Abbott & Baker"});
  }

  tq::testing::FakeAccounts accounts_{firm_, "/v1"};
};

TEST_F(TqCoreAccountsTest, AccountsArriveByNameAsTheServiceListsThem) {
  auto core = make_core();

  // The search text is padded and in lower case, yet finds both names.
  EXPECT_EQ(core->search_accounts(" abbott ", 10).get(),
            (std::vector<AccountResult>{{"a-1", "Abbott"}, {"a-2", "Abbott & Baker"}}));
  EXPECT_EQ(core->recent_accounts().get(),
            (std::vector<AccountResult>{{"a-1", "Abbott"}, {"a-2", "Abbott & Baker"}, {"a-3", "Carter"}}));
  // This reply is served in place of the fake's own list. Its order is kept, "Zulu" first, and a
  // row without a name gets an empty one instead of failing the list.
  accounts_.queue_reply(Reply::json(200, R"({"rows":[{"id":"z","name":"Zulu"},{"id":"y"}]})"));
  EXPECT_EQ(core->search_accounts("", 500).get(), (std::vector<AccountResult>{{"z", "Zulu"}, {"y", ""}}));
}

TEST_F(TqCoreAccountsTest, AnUnreadableReplyFailsAndARevokedDeviceIsWiped) {
  auto core = make_core();
  // Queued replies are used in order, so the search must run before the recent list.
  accounts_.queue_reply(Reply{.status = 200, .body = "not json"});
  accounts_.queue_reply(Reply::json(401, R"({"code":"device_revoked"})"));

  EXPECT_EQ(core->search_accounts("a", 5).get().error().kind(), FfiError::Kind::Failed);
  EXPECT_EQ(core->recent_accounts().get(), std::unexpected(FfiError::device_revoked()));
  // The revoked reply also removes the device's registration from disk.
  EXPECT_FALSE(fs::exists(dir_.file("device.json")));
}

}  // namespace

// The Drive's three reads of DesktopClient: the requests as sent and their replies as read.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "tq/api/desktop_client.hpp"
#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using testing::TransportTest;
using tq::testing::Reply;

// Each helper builds a client for one call over the shared transport and waits for its result. The
// token and device id set on the transport beforehand are what the requests carry in their
// headers.
class DriveClientTest : public TransportTest {
 protected:
  void SetUp() override {
    transport.set_access_token("tok");
    transport.set_device_id("dev-1");
  }

  std::expected<ChangesPage, ApiError> changes(std::int64_t anchor) const {
    return testing::run_on_runtime(DesktopClient(transport).changes(anchor));
  }
  std::expected<SnapshotPage, ApiError> snapshot(std::string account_id, std::optional<std::string> cursor) const {
    return testing::run_on_runtime(DesktopClient(transport).snapshot(std::move(account_id), std::move(cursor)));
  }
  std::expected<RootsPage, ApiError> roots(bool include_archived) const {
    return testing::run_on_runtime(DesktopClient(transport).roots(include_archived));
  }

  // The target of the only request sent.
  std::string sent_target() const {
    // Works on one copy of the list. The size check is not fatal, so the empty case still has to
    // be handled below, where front() on an empty list would be undefined.
    const auto sent = firm.requests();
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? "" : sent.front().target;
  }
};

TEST_F(DriveClientTest, AsksTheFeedFromTheAnchorAsASignedDecimal) {
  firm.always("GET", "/v1/drive/changes",
              Reply::json(200, R"({"entries":[{"seq":8,"accountId":"acc-1","itemKind":"folder","itemId":"f-1",)"
                               R"("op":"created","snapshot":{"name":"2026"}}],"latestAnchor":8})"));

  const auto page = changes(-3);

  ASSERT_TRUE(page.has_value()) << page.error().to_string();
  // The minus sign goes into the query unencoded; the anchor is a signed 64-bit number and is not
  // clamped to zero.
  EXPECT_EQ(sent_target(), "/v1/drive/changes?anchor=-3");
  EXPECT_EQ(firm.requests().front().method, "GET");
  EXPECT_EQ(firm.requests().front().header("Authorization"), "Bearer tok");
  EXPECT_EQ(firm.requests().front().header("X-Desktop-Device"), "dev-1");
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].item_id, "f-1");
  EXPECT_EQ(page->latest_anchor, 8);
}

// An absent cursor leaves the parameter out, while an empty one is sent as "cursor=". Without
// encoding, the account "acc 1&cursor=x" would add a second parameter of its own. Unreserved
// characters such as dots stay as they are, so "../x" becomes "..%2Fx", and "ë" is encoded as its
// two UTF-8 bytes, C3 AB.
TEST_F(DriveClientTest, EncodesTheClientAndTheCursorAsQueryValues) {
  struct Case {
    std::string account_id;
    std::optional<std::string> cursor;
    std::string target;
  };
  const Case cases[] = {
      {"acc-1._~", std::nullopt, "/v1/drive/snapshot?accountId=acc-1._~"},
      {"acc-1", "", "/v1/drive/snapshot?accountId=acc-1&cursor="},
      {"acc 1&cursor=x", "c+1/=?#", "/v1/drive/snapshot?accountId=acc%201%26cursor%3Dx&cursor=c%2B1%2F%3D%3F%23"},
      {"../x", "..", "/v1/drive/snapshot?accountId=..%2Fx&cursor=.."},
      {"Zoë", std::nullopt, "/v1/drive/snapshot?accountId=Zo%C3%AB"},
  };
  // One canned reply answers every case. It has no "entries", which a snapshot page may leave out.
  firm.always("GET", "/v1/drive/snapshot", Reply::json(200, R"({"anchor":5})"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Requests add up over the loop, so each case checks that exactly one more was sent and looks
    // at the last.
    const auto before = firm.requests().size();
    const auto page = snapshot(c.account_id, c.cursor);
    ASSERT_TRUE(page.has_value()) << page.error().to_string();
    EXPECT_EQ(page->anchor, 5);
    const auto sent = firm.requests();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_EQ(sent.back().target, c.target);
  }
}

// The parameter is written in both cases, as false or true, and not left out for the default.
TEST_F(DriveClientTest, AsksForArchivedClientsOnlyWhenTold) {
  firm.always("GET", "/v1/drive/roots", Reply::json(200, R"({"roots":[{"accountId":"acc-1","name":"Acme"}],"asOf":9})"));

  const auto active = roots(false);
  const auto all = roots(true);

  ASSERT_TRUE(active.has_value()) << active.error().to_string();
  ASSERT_TRUE(all.has_value());
  const auto sent = firm.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].target, "/v1/drive/roots?includeArchived=false");
  EXPECT_EQ(sent[1].target, "/v1/drive/roots?includeArchived=true");
  ASSERT_EQ(active->roots.size(), 1u);
  EXPECT_EQ(active->roots[0].name, "Acme");
  EXPECT_EQ(active->as_of, 9);
}

TEST_F(DriveClientTest, ASuccessfulReplyThatDoesNotReadIsANetworkFailure) {
  // An entry that does not read costs only that entry (drive_page_reader_test.cpp); these fail
  // the page itself.
  firm.always("GET", "/v1/drive/changes", Reply::json(200, R"({"entries":{"itemKind":"share"},"latestAnchor":1})"));
  firm.always("GET", "/v1/drive/snapshot",
              Reply::json(200, R"({"entries":[{"seq":1,"accountId":"a","itemKind":"document","itemId":"d",)"
                               R"("op":"created","snapshot":{"size":1}}],"size":1,"size":2})"));
  firm.always("GET", "/v1/drive/roots", Reply::json(200, R"({"roots":[]} trailing)"));

  const auto page = changes(0);
  const auto tree = snapshot("a", std::nullopt);
  const auto list = roots(false);
  ASSERT_FALSE(page.has_value());
  ASSERT_FALSE(tree.has_value());
  ASSERT_FALSE(list.has_value());

  // The errors are copied into the list, so the loop does not depend on the pages they came from.
  for (const auto& error : {page.error(), tree.error(), list.error()}) {
    SCOPED_TRACE(error.to_string());
    // The status was 200, so the failure cannot be reported as an HTTP one; callers see the same
    // kind as for a broken connection.
    EXPECT_EQ(error.kind(), ApiError::Kind::Network);
    // The reader's own explanation would quote the reply; only the client's words are kept.
    EXPECT_EQ(error.to_string().find("size"), std::string::npos);
    EXPECT_EQ(error.to_string().find("kind"), std::string::npos);
  }
  // One request for each call: a reply that does not read is not asked for again.
  EXPECT_EQ(firm.requests().size(), 3u);
}

// Compares the whole error, status and body together, so a caller can still find the code
// "anchor_expired" in the body and tell this 410 apart.
TEST_F(DriveClientTest, AnExpiredAnchorIsTheServicesStatusWithItsBody) {
  firm.always("GET", "/v1/drive/changes", Reply::json(410, R"({"code":"anchor_expired"})"));
  EXPECT_EQ(changes(7).error(), ApiError::http(410, R"({"code":"anchor_expired"})"));
}

}  // namespace
}  // namespace tq::api

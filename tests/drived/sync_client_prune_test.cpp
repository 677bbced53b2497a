// Removing the clients the service no longer lists: small removals at once, large ones only
// when a second reading five minutes later agrees.

#include "sync/client_prune.hpp"

#include <gtest/gtest.h>

#include "store_testing.hpp"

namespace tq::drived {
namespace {

using namespace syncstate;
using namespace syncstate::testing;

TEST(PruneSetHash, IsTheSortedIdsDigestPrefixInAnyOrder) {
  // SHA-256 of 61 00 62 00 begins 8f b2 0e f6 3c ed 41 45.
  const auto expected = static_cast<std::int64_t>(0x8fb20ef63ced4145ULL);
  EXPECT_EQ(prune_set_hash({"b", "a"}), expected);
  EXPECT_EQ(prune_set_hash({"a", "b"}), expected);
  EXPECT_LT(expected, 0);
}

class ClientPruneTest : public StoreTest {
 protected:
  // `held` client roots "c0".."c{held-1}", the projection seeded at anchor 100.
  void hold_clients(int held) {
    for (int i = 0; i < held; ++i) {
      const auto id = "c" + std::to_string(i);
      ok(store().upsert_account_root(id, "Client " + std::to_string(i)));
      apply(created(NodeKind::document, id, id + "-doc", "a.pdf"));
    }
    ok(store().set_anchor(100));
  }
  // A listing naming every held client but the first `missing`.
  ClientListing listing_without(int held, int missing, std::optional<std::int64_t> as_of = 100) {
    ClientListing listing{.listed = {}, .as_of = as_of};
    for (int i = missing; i < held; ++i) listing.listed.insert("c" + std::to_string(i));
    return listing;
  }
  std::size_t roots() { return ok(store().account_root_ids()).size(); }
  ChangeEffect prune(const ClientListing& listing, std::int64_t now) {
    return prune_missing_roots(store(), listing, 100, now, healed_);
  }

  std::set<std::string> healed_;
};

TEST_F(ClientPruneTest, SmallRemovalsHappenAtOnce) {
  struct Case {
    int held;
    int missing;
    bool removed;
  };
  for (const auto& c : {Case{10, 5, true}, Case{10, 6, false}, Case{4, 3, true}, Case{4, 4, false}}) {
    SCOPED_TRACE(std::to_string(c.missing) + " of " + std::to_string(c.held));
    ok(store().wipe());
    ok(store().clear_app_meta("pending_prune_hash"));
    hold_clients(c.held);
    prune(listing_without(c.held, c.missing), 1'000);
    EXPECT_EQ(roots(), static_cast<std::size_t>(c.removed ? c.held - c.missing : c.held));
  }
}

TEST_F(ClientPruneTest, ALargeRemovalWaitsForASecondAgreeingReadingFiveMinutesLater) {
  hold_clients(10);
  healed_ = {"c0", "c9"};
  const auto listing = listing_without(10, 6);

  EXPECT_TRUE(prune(listing, 1'000).deleted.empty());
  EXPECT_TRUE(prune(listing, 1'299).deleted.empty()) << "too soon; the first time is kept";
  EXPECT_EQ(ok(store().app_meta("pending_prune_at")), 1'000);
  const auto removed = prune(listing, 1'300);

  EXPECT_EQ(roots(), 4u);
  EXPECT_FALSE(removed.deleted.empty());
  EXPECT_EQ(ok(store().app_meta("pending_prune_hash")), std::nullopt);
  EXPECT_EQ(healed_, (std::set<std::string>{"c9"}));
  // Filed just above the anchor, where an enumerator already at 100 sees them.
  EXPECT_EQ(ok(store().deltas_since(100)).deleted, removed.deleted);
}

TEST_F(ClientPruneTest, ADifferentSetRestartsTheWaitAndAFullListClearsIt) {
  hold_clients(10);
  prune(listing_without(10, 6), 1'000);
  prune(listing_without(10, 7), 1'400);
  EXPECT_EQ(ok(store().app_meta("pending_prune_at")), 1'400);
  EXPECT_EQ(roots(), 10u);

  prune(listing_without(10, 0), 1'500);
  EXPECT_EQ(ok(store().app_meta("pending_prune_hash")), std::nullopt);
}

TEST_F(ClientPruneTest, AListingWithoutAPositionOrOlderThanTheAnchorRemovesNothing) {
  hold_clients(4);
  prune(listing_without(4, 1, std::nullopt), 1'000);
  prune(listing_without(4, 1, 99), 1'000);
  EXPECT_EQ(roots(), 4u);
}

}  // namespace
}  // namespace tq::drived

// The Drive's pulls against the fake service's Drive: seeding, paging the feed, answering
// enumerators, stalls, heals, cancellation and the lease shared with another process.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "drive_sync_fixture.hpp"
#include "sync/sync_lease.hpp"
#include "tq/testing/child_program.hpp"

namespace tq::drived {
namespace {

using namespace testing;

TEST_F(CoreDriveSyncTest, TheFirstPassSeedsEveryClientAndThenFollowsTheFeed) {
  two_clients();
  // With one item a page, Smith's tree (folder f1 and the document inside it) spans more than one
  // snapshot page, so f1 lists Q1.pdf further down only if the seed followed the pages through.
  drive_.set_snapshot_page_size(1);
  auto core = make_core();
  EXPECT_EQ(core->drive_sync().seed_progress().value().pending, true);
  EXPECT_FALSE(core->drive_sync().projection_seeded());

  auto first = pull(*core);

  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_EQ(names_in(*core, ""), (std::vector<std::string>{"Jones", "Smith"}));
  EXPECT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"Q1.pdf"}));
  const auto progress = core->drive_sync().seed_progress().value();
  EXPECT_FALSE(progress.pending);
  EXPECT_EQ(progress.done, 2u);
  EXPECT_EQ(progress.total, 2u);
  EXPECT_EQ(first->anchor, drive_.latest_anchor());
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), drive_.latest_anchor());
  EXPECT_TRUE(core->drive_sync().projection_seeded());

  // Taken before the edits below, so that asking for the changes since this anchor covers those
  // edits and not the seed.
  const auto seeded_at = core->drive_sync().current_sync_anchor();
  // Three edits at two entries a page do not fit in one page, so the pass has to go on asking
  // until a page comes back empty.
  drive_.set_feed_page_size(2);
  drive_.rename_item("d1", "Q1 final.pdf");
  drive_.add_item(document("d3", "jones", "Deed.pdf"));
  drive_.trash_item("d2");
  const auto requests = feed_requests();

  auto second = pull(*core);

  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_EQ(second->anchor, drive_.latest_anchor());
  EXPECT_EQ(feed_requests() - requests, 3u) << "two full pages and the empty one";
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Deed.pdf"}));
  // The store also names the folders whose listing changed with them.
  const auto deltas = since(*core, seeded_at).value();
  const auto changed = as_set(deltas.changed);
  EXPECT_TRUE(changed.contains("d1") && changed.contains("d3") && !changed.contains("d2"));
  // A trashed item is reported as deleted and must be absent from the changed ids, which is why d2
  // is checked on both sides.
  EXPECT_EQ(deltas.deleted, (std::vector<std::string>{"d2"}));
}

// Snapshot requests held until the test lets them go, counting how many wait at once; each is
// answered with an empty tree taken at `anchor`.
struct HeldSnapshots : std::enable_shared_from_this<HeldSnapshots> {
  // Can be set once: a second set_value throws. The handler keeps this struct alive, so the
  // promise cannot be destroyed under a waiting request, and a held request goes on waiting until
  // a test sets it.
  std::promise<void> release;
  // Must stay declared after `release`, because members are initialised in declaration order and
  // this one takes its future from it. Being shared, it lets many requests wait on the one
  // promise, and requests that come after the release pass straight through.
  std::shared_future<void> released = release.get_future().share();
  // Requests held at this moment: it goes up before the wait and down after it, so tests poll it
  // to learn that the fetches are in flight or have been let go.
  std::atomic<int> waiting{0};
  // The highest value `waiting` reached. It never goes down, so it can still be checked once the
  // fetches are over.
  std::atomic<int> most_waiting{0};
  // A plain field read by the handler, so it is set before the pass that sends the requests is
  // started.
  std::int64_t anchor = 0;
  // The client whose snapshot answers that the device is revoked, once `others` are held.
  std::string revoking_client;
  // How many held requests the revoking answer waits for. The revoking request does not count
  // itself in `waiting`, so with ten clients this is nine.
  int others = 0;

  // Needs the struct to be owned by a shared_ptr, or shared_from_this throws. The returned
  // function holds a share, so the counters and the promise outlive the test's own pointer for as
  // long as the fake service keeps the handler.
  tq::testing::FakeFirm::Handler handler() {
    return [self = shared_from_this()](const tq::testing::RecordedRequest& request) {
      if (!self->revoking_client.empty() && request.query().ends_with("accountId=" + self->revoking_client)) {
        // The wait is bounded, so if the other fetches never arrive the revocation is still
        // answered and the test fails on its checks instead of hanging.
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (self->waiting.load() < self->others && std::chrono::steady_clock::now() < until) {
          std::this_thread::sleep_for(5ms);
        }
        return Reply::json(401, R"({"code":"device_revoked"})");
      }
      const int now = ++self->waiting;
      // Raises the peak to `now` without losing a higher value written by another request. With
      // now = 7 and a peak of 5, the exchange writes 7; if another request stored 8 first, the
      // exchange fails, reloads `seen` as 8, and the loop ends.
      for (int seen = self->most_waiting.load(); seen < now && !self->most_waiting.compare_exchange_weak(seen, now);) {
      }
      self->released.wait();
      // Lowered before the reply is returned, so a count of zero means the requests have left the
      // wait, not that their answers have reached the client.
      --self->waiting;
      return Reply::json(200, R"({"entries":[],"nextCursor":null,"anchor":)" + std::to_string(self->anchor) + "}");
    };
  }
};

TEST_F(CoreDriveSyncTest, TheSeedAsksForTenSnapshotsAtATimeAndCountsTheClientsItLoaded) {
  // Twelve clients are two more than may be fetched at once, so a seed without a limit would show
  // up as twelve held requests.
  for (int i = 0; i < 12; ++i) drive_.add_client({.id = "c" + std::to_string(i), .name = "Client " + std::to_string(i)});
  auto held = std::make_shared<HeldSnapshots>();
  held->anchor = drive_.latest_anchor();
  // Replaces the fake Drive's own snapshot answers. Each reply has a null cursor, so a client
  // costs exactly one request and requests can be counted as clients.
  firm_.handle("GET", "/v1/drive/snapshot", held->handler());
  auto core = make_core();
  const auto snapshots = [&] { return firm_.requests_for("GET", "/v1/drive/snapshot").size(); };

  // The pass runs in the background because its fetches stay blocked until this thread sets the
  // promise; waiting for it here would never end.
  auto seeding = base::spawn_future(core->drive_sync().sync_down());
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (held->waiting.load() < 10 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  // An eleventh request would have been sent by now.
  std::this_thread::sleep_for(200ms);

  // The checks made while the fetches are held are EXPECTs, so a failure among them still reaches
  // the release below and does not leave requests blocked.
  EXPECT_EQ(held->waiting.load(), 10);
  EXPECT_EQ(snapshots(), 10u);
  // The total is already known while nothing has been answered: a client counts as done when its
  // snapshot is loaded, not when it is asked for.
  EXPECT_EQ(core->drive_sync().seed_progress().value(), (SeedProgress{.pending = true, .done = 0, .total = 12}));
  held->release.set_value();
  ASSERT_EQ(seeding.wait_for(30s), std::future_status::ready);
  auto seeded = seeding.get();
  ASSERT_TRUE(seeded) << seeded.error().to_string();
  // Still ten after the last two clients were fetched: they took places freed by answered fetches
  // and did not add to the held ones.
  EXPECT_EQ(held->most_waiting.load(), 10);
  EXPECT_EQ(snapshots(), 12u);
  EXPECT_EQ(core->drive_sync().seed_progress().value(), (SeedProgress{.pending = false, .done = 12, .total = 12}));
}

// A seed that stops half-way while the service holds its other snapshot fetches: each fetch
// still ends safely after the seed has answered (AddressSanitizer watches what they touch).
class StoppedSeedTest : public CoreDriveSyncTest {
 protected:
  // Ten clients, each snapshot held until `held_` lets it go; `revoking` answers at once that
  // the device is revoked when it is given.
  std::future<std::expected<SyncOutcome, ApiError>> seed_held(std::shared_ptr<Core>& core,
                                                               std::string revoking = {}) {
    // Nine clients here and "x" below make ten, the number the seed fetches at once, so each
    // client's request is in flight together and none is left queued.
    for (int i = 0; i < 9; ++i) drive_.add_client({.id = "c" + std::to_string(i), .name = "C" + std::to_string(i)});
    drive_.add_client({.id = "x", .name = "X"});
    held_->anchor = drive_.latest_anchor();
    held_->revoking_client = std::move(revoking);
    // Without a revoking client the ten requests are all held. With one, nine are held and the
    // tenth answers once those nine have arrived.
    held_->others = held_->revoking_client.empty() ? 10 : 9;
    firm_.handle("GET", "/v1/drive/snapshot", held_->handler());
    // The core is handed back through the parameter, since the return value is the running seed.
    // The caller has to keep it alive while the seed and its fetches run.
    core = make_core();
    auto seeding = base::spawn_future(core->drive_sync().sync_down());
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (held_->waiting.load() < held_->others && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    // An EXPECT because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(held_->waiting.load(), held_->others);
    return seeding;
  }

  // Lets the held fetches answer, and gives the stopped ones time to wind down on the runtime.
  void release_held() {
    // Call once per test, after the seed's result was checked: the point is that these answers
    // arrive when the seed is already over.
    held_->release.set_value();
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (held_->waiting.load() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // The count reaches zero before the replies are sent, so the stopped fetches need a little
    // longer to receive them and finish.
    std::this_thread::sleep_for(100ms);
    run_on_runtime([]() -> Task<void> { co_return; }());
  }

  // Shared with the handler given to the fake service, which may still be using it when the test's
  // own share goes.
  std::shared_ptr<HeldSnapshots> held_ = std::make_shared<HeldSnapshots>();
};

TEST_F(StoppedSeedTest, CancellingWhileTenSnapshotsAreHeldStopsTheSeed) {
  std::shared_ptr<Core> core;
  auto seeding = seed_held(core);

  // At this point ten requests are blocked and nothing has released them. The seed has to end on
  // the cancellation alone; one that waited for its fetches would run into the timeout below.
  core->drive_sync().cancel_sync();

  ASSERT_EQ(seeding.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(seeding.get().error().to_string(), "transport: the Drive's load was stopped");
  release_held();
  // Read after the release on purpose: ten good answers arriving late must not count as loaded
  // clients, and the seed stays pending.
  EXPECT_EQ(core->drive_sync().seed_progress().value(), (SeedProgress{.pending = true, .done = 0, .total = 10}));
}

TEST_F(StoppedSeedTest, ASnapshotFindingTheDeviceRevokedStopsTheOthersInFlight) {
  std::shared_ptr<Core> core;
  // "x" answers 401 once the other nine are held, so the revocation always finds fetches in
  // flight. The seed must report it while those nine are still blocked.
  auto seeding = seed_held(core, "x");

  ASSERT_EQ(seeding.wait_for(30s), std::future_status::ready);
  auto seeded = seeding.get();
  ASSERT_FALSE(seeded);
  EXPECT_EQ(seeded.error().kind(), ApiError::Kind::DeviceRevoked);
  release_held();
}

TEST_F(CoreDriveSyncTest, AFailedSnapshotFailsTheSeedAndTheNextPassLoadsOnlyTheClientsStillMissing) {
  two_clients();
  // Smith loads and Jones is refused, which leaves the seed at one client of two. That partial
  // progress must survive into the next pass.
  drive_.fail_snapshots_of("jones", 403);
  auto core = make_core();

  auto failed = pull(*core);

  ASSERT_FALSE(failed);
  EXPECT_EQ(core->drive_sync().seed_progress().value(), (SeedProgress{.pending = true, .done = 1, .total = 2}));
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), 0) << "the feed is not followed before the seed ends";
  drive_.fail_snapshots_of("jones", std::nullopt);
  // Counts the snapshot requests made for Smith so far. The count is taken after the failed pass
  // and compared after the resumed one, so any new fetch of Smith shows as a difference.
  const auto smiths = [&] {
    std::size_t count = 0;
    for (const auto& request : firm_.requests_for("GET", "/v1/drive/snapshot")) {
      count += request.query().find("accountId=smith") != std::string_view::npos;
    }
    return count;
  };
  const auto smith_requests = smiths();

  auto resumed = pull(*core);

  ASSERT_TRUE(resumed) << resumed.error().to_string();
  EXPECT_EQ(smiths(), smith_requests) << "Smith was loaded by the first pass";
  EXPECT_EQ(names_in(*core, "jones"), (std::vector<std::string>{"Lease.pdf"}));
  EXPECT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_FALSE(core->drive_sync().seed_progress().value().pending);
}

TEST_F(CoreDriveSyncTest, EachEnumeratorHearsWhatChangedSinceItsOwnAnchor) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto old_anchor = core->drive_sync().current_sync_anchor();
  drive_.rename_item("d1", "A.pdf");
  ASSERT_TRUE(pull(*core));
  const auto middle = core->drive_sync().current_sync_anchor();
  // This rename is not pulled by the test. The answer to an enumerator has to fetch it from the
  // feed first, or neither enumerator below would hear of d2.
  drive_.rename_item("d2", "B.pdf");

  auto newer = since(*core, middle);
  // Asked after the newer anchor was answered, which shows that answering one enumerator does not
  // use up the changes another has yet to hear.
  auto older = since(*core, old_anchor);

  ASSERT_TRUE(newer && older);
  EXPECT_TRUE(as_set(newer->changed).contains("d2"));
  EXPECT_FALSE(as_set(newer->changed).contains("d1")) << "already heard at the middle anchor";
  EXPECT_TRUE(as_set(older->changed).contains("d1") && as_set(older->changed).contains("d2"));
  EXPECT_EQ(older->anchor, drive_.latest_anchor());
  EXPECT_EQ(since(*core, -5).error().kind(), ApiError::Kind::AnchorExpired);
}

TEST_F(CoreDriveSyncTest, AFeedThatNoLongerServesTheAnchorExpiresItAndTheNextPassSeeds) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  drive_.rename_item("d1", "A.pdf");
  drive_.rename_item("d1", "B.pdf");
  // The floor now lies beyond the stored anchor, which is two renames behind, so the feed can no
  // longer say what happened in between.
  drive_.raise_floor(drive_.latest_anchor());

  auto expired = pull(*core);

  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind(), ApiError::Kind::AnchorExpired);
  EXPECT_TRUE(core->drive_sync().seed_progress().value().pending);
  // The feed does not serve the two renames any more, so the name B.pdf checked next can only come
  // from a fresh snapshot.
  ASSERT_TRUE(pull(*core));
  EXPECT_EQ(names_in(*core, "f1"), (std::vector<std::string>{"B.pdf"}));
}

TEST_F(CoreDriveSyncTest, AGrantedClientIsHealedFromItsSnapshotInTheMiddleOfAPage) {
  two_clients();
  // Brown's items are added while the client is hidden and before the first pull, so the feed
  // after the stored anchor does not carry them. Once the client is granted, its snapshot is the
  // one source for them.
  drive_.add_client({.id = "brown", .name = "Brown", .visible = false});
  drive_.add_item(folder("f9", "brown", "Payroll"));
  drive_.add_item(document("d9", "brown", "P60.pdf", "f9"));
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  drive_.rename_item("d1", "A.pdf");
  drive_.grant("brown");
  drive_.rename_item("d2", "B.pdf");

  auto healed = pull(*core);

  ASSERT_TRUE(healed) << healed.error().to_string();
  EXPECT_EQ(names_in(*core, "f9"), (std::vector<std::string>{"P60.pdf"}));
  // In the order the entries came: what preceded the grant, the client's tree, what followed.
  const auto& changed = healed->changed;
  // Gives the position of an id, or the size of the list when the id is missing. That is why d2 is
  // also compared with the size at the end: the chain d1 < d9 < d2 < size proves that the three
  // are present as well as in order.
  const auto at = [&](const char* id) { return std::ranges::find(changed, id) - changed.begin(); };
  EXPECT_LT(at("d1"), at("d9"));
  EXPECT_LT(at("d9"), at("d2"));
  EXPECT_LT(at("d2"), static_cast<std::ptrdiff_t>(changed.size()));
}

// A page whose second entry moves a folder under its own child: the store cannot take it.
Reply cyclic_page(std::int64_t start) {
  // With start = 7 the page holds seq 8, which creates f2 inside f1, and seq 9, which moves f1
  // into f2. The first can be applied and the second cannot, so the anchor should stop at 8.
  return Reply::json(200, R"({"latestAnchor":)" + std::to_string(start + 2) + R"(,"entries":[)" +
                              R"({"seq":)" + std::to_string(start + 1) +
                              R"(,"accountId":"smith","itemKind":"folder","itemId":"f2","op":"created",)"
                              R"("snapshot":{"name":"Sub","parentId":"f1"}},)"
                              R"({"seq":)" + std::to_string(start + 2) +
                              R"(,"accountId":"smith","itemKind":"folder","itemId":"f1","op":"moved",)"
                              R"("snapshot":{"name":"Tax","parentId":"f2"}}]})");
}

TEST_F(CoreDriveSyncTest, AChangeThatCannotBeAppliedHoldsTheAnchorAndTheThirdStallReseeds) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto start = core->drive_sync().current_sync_anchor();
  // The same page is served whatever anchor is asked for. The second pass therefore meets the
  // creation of f2 again, although it is already applied, and must still stall at the same entry
  // with the same anchor.
  firm_.always("GET", "/v1/drive/changes", cyclic_page(start));

  for (std::uint32_t stall = 1; stall <= 2; ++stall) {
    auto stalled = pull(*core);
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().kind(), ApiError::Kind::SyncStalled);
    const auto text = stalled.error().to_string();
    EXPECT_TRUE(text.starts_with("sync stalled at seq " + std::to_string(start + 2) + ": ")) << text;
    EXPECT_TRUE(text.ends_with("(anchor held at " + std::to_string(start + 1) + ")")) << text;
    EXPECT_EQ(core->drive_sync().current_sync_anchor(), start + 1) << "held after the last applied change";
    EXPECT_EQ(core->drive_sync().stalled_passes(), stall);
  }
  // The third stall in a row is answered as an expired anchor instead of a stall. The count starts
  // again from zero and the seed is pending, so a pass after this one reloads from snapshots.
  auto third = pull(*core);

  ASSERT_FALSE(third);
  EXPECT_EQ(third.error().kind(), ApiError::Kind::AnchorExpired);
  EXPECT_EQ(core->drive_sync().stalled_passes(), 0u);
  EXPECT_TRUE(core->drive_sync().seed_progress().value().pending);
}

TEST_F(CoreDriveSyncTest, CancellingStopsTheRunningPassAndEveryLaterOne) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  std::promise<void> release;
  // The handler copies this shared future, so it does not depend on the test's locals. If the test
  // returns early, destroying the promise also ends the wait.
  auto released = release.get_future().share();
  firm_.handle("GET", "/v1/drive/changes", [released](const tq::testing::RecordedRequest&) {
    released.wait();
    return Reply::json(200, R"({"entries":[],"latestAnchor":0})");
  });
  auto running = base::spawn_future(core->drive_sync().sync_down());
  ASSERT_TRUE(firm_.wait_for(firm_.requests().size() + 1, 30s));

  core->drive_sync().cancel_sync();

  // The feed request is still held here, since the release comes later, so the pass must end
  // without waiting for its answer.
  ASSERT_EQ(running.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(running.get().error().to_string(), "transport: the Drive's load was stopped");
  release.set_value();
  // Counted once the first pass is over: a pass started after the cancellation must be refused
  // before it sends anything.
  const auto requests = firm_.requests().size();
  EXPECT_EQ(pull(*core).error().to_string(), "transport: the Drive's load was stopped");
  EXPECT_EQ(firm_.requests().size(), requests);
  auto local = since(*core, core->drive_sync().current_sync_anchor());
  ASSERT_TRUE(local) << "answered from local state";
  EXPECT_TRUE(local->changed.empty());
}

TEST_F(CoreDriveSyncTest, AClientAddedOnTheServiceReachesAnEnumeratorAlreadyAtTheCurrentAnchor) {
  two_clients();
  auto core = make_core();
  ASSERT_TRUE(pull(*core));
  const auto anchor = core->drive_sync().current_sync_anchor();
  // The list names a client the feed never mentioned; the refresh is due again after 30 minutes.
  firm_.always("GET", "/v1/drive/roots",
               Reply::json(200, R"({"asOf":)" + std::to_string(anchor) +
                                    R"(,"roots":[{"accountId":"smith","name":"Smith"},{"accountId":"jones","name":"Jones"},)"
                                    R"({"accountId":"new","name":"Newcomer"}]})"));
  // Moves the test's clock to the moment the refresh is due. The feed has nothing new for this
  // anchor, so the client can reach the enumerator only through the refreshed list.
  clock_->advance(30min);

  auto answer = since(*core, anchor);

  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_TRUE(as_set(answer->changed).contains("new"));
  EXPECT_EQ(core->drive_sync().current_sync_anchor(), anchor) << "the stored anchor does not move for it";
}

TEST_F(CoreDriveSyncTest, AnotherProcessHoldingTheLeaseMakesThePassWaitThenAnswerFromTheRing) {
  two_clients();
  // The 300ms is far below the two seconds for which the lock is held, so both calls below can be
  // answered while the other process still has it.
  auto core = make_core(300ms);
  ASSERT_TRUE(pull(*core));
  const auto anchor = core->drive_sync().current_sync_anchor();
  const auto lock = data_dir() / std::string(kSyncLeaseFile);
  // A real second process: flock takes the file lock, runs sleep for two seconds and gives the
  // lock up when that ends.
  tq::testing::RunningChild holder(
      {.program = "flock", .arguments = {"--exclusive", lock.string(), "sleep", "2"}});
  const auto until = std::chrono::steady_clock::now() + 30s;
  // Waits until the child really has the lock. A lease obtained here is a temporary that ends with
  // the loop condition, so it is given back before the next try and the child can take it.
  while (SyncFileLease::try_lock(lock).value() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  const auto requests = feed_requests();

  auto waited = pull(*core);
  // Unlike the pass, which fails with a retry message, an enumerator gets an answer from what is
  // already stored, at the unchanged anchor.
  auto answered = since(*core, anchor);

  ASSERT_FALSE(waited);
  EXPECT_EQ(waited.error().to_string(), "transport: another process is still loading the Drive \u2014 will retry");
  ASSERT_TRUE(answered) << answered.error().to_string();
  EXPECT_EQ(answered->anchor, anchor);
  EXPECT_EQ(feed_requests(), requests) << "no pull while the other process holds the lease";
  // Waiting for the child to exit guarantees that the lock is free before the last pull, which
  // would otherwise race with it.
  EXPECT_TRUE(holder.wait().succeeded());
  EXPECT_TRUE(pull(*core)) << "the lease is free again";
}

}  // namespace
}  // namespace tq::drived

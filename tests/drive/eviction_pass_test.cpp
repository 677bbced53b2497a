// The daily eviction pass: its day stamp, the framework's evictions and what the core hears.

#include "zarvel/drive/eviction_pass.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <mutex>
#include <set>

namespace zarvel::drive {
namespace {

namespace fp = tq::platform::file_provider;
using namespace std::chrono_literals;

// The two calls the pass makes of the core.
class CandidateCore {
 public:
  explicit CandidateCore(std::vector<std::string> candidates) : candidates_(std::move(candidates)) {}

  // Hands out the same list whatever the days, and marking removes nothing from it. An empty
  // asked_days therefore means the pass stopped before asking.
  std::vector<std::string> eviction_candidates(std::uint32_t days) {
    std::scoped_lock lock(mutex_);
    asked_days.push_back(days);
    return candidates_;
  }
  void mark_evicted(const std::string& id) {
    std::scoped_lock lock(mutex_);
    marked.push_back(id);
  }

  // Guards the two lists below while a pass may be calling from a task. The tests read them
  // without it, which relies on run having waited for the pass to end.
  std::mutex mutex_;
  std::vector<std::uint32_t> asked_days;
  std::vector<std::string> marked;

 private:
  std::vector<std::string> candidates_;
};

class EvictingHost final : public fp::DomainHost {
 public:
  // Completes before returning. An identifier in failing gets an error and stays out of evicted,
  // so evicted holds successes only, in the order they were asked for.
  void evict_item(const fp::ItemIdentifier& identifier, fp::ManagerCompletion completion) override {
    const bool fails = failing.contains(identifier);
    if (!fails) evicted.push_back(identifier);
    completion(fails ? std::optional(fp::Error::file_provider(fp::cannot_synchronize)) : std::nullopt);
  }
  void signal_enumerator(const fp::ItemIdentifier&, fp::ManagerCompletion completion) override {
    completion(std::nullopt);
  }
  std::set<std::string> failing;
  std::vector<std::string> evicted;
};

class EvictionPassTest : public ::testing::Test {
 protected:
  // run_eviction_pass is handed no domain, so the domain must be recorded and its host registered
  // before a pass can evict anything.
  void SetUp() override {
    record_domain(domain_);
    fp::Manager::register_host(domain_, host_);
  }
  // The registration lives in Manager, not in the fixture, and would otherwise outlast the test
  // that made it.
  void TearDown() override { fp::Manager::remove_host(domain_); }

  // Each call builds a new suite over the same two files, so a stamp written by the pass is read
  // back through the files and not from a shared object.
  tq::platform::DefaultsSuite defaults() const {
    return tq::platform::DefaultsSuite(temp_.file("prefs.json"), temp_.file("managed.json"));
  }
  // Runs the pass and waits for its evictions.
  void run(const std::shared_ptr<CandidateCore>& core) {
    // The wait happens when tasks goes out of scope at the end of this function; the assertions
    // after run depend on it.
    ConcurrentTasks tasks;
    run_eviction_pass(core, defaults(), tasks);
  }
  std::optional<tq::platform::Date> stamp() const { return defaults().date_for_key(last_eviction_key); }

  const fp::Domain domain_{"eviction-test", "Drive"};
  std::shared_ptr<EvictingHost> host_ = std::make_shared<EvictingHost>();
  tq::testing::TempFolder temp_;
};

TEST_F(EvictionPassTest, RunsOnceADayByTheStamp) {
  // Whole seconds, which the defaults keep exactly.
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  auto core = std::make_shared<CandidateCore>(std::vector<std::string>{"d1"});

  // The three steps share one core, so a call in an earlier step would still show in the later
  // ones. At 23 hours the pass neither asks nor touches the stamp.
  defaults().set_object(last_eviction_key, now - 23h);
  run(core);
  EXPECT_TRUE(core->asked_days.empty());
  EXPECT_EQ(stamp(), now - 23h);

  defaults().set_object(last_eviction_key, now + 1h);
  run(core);
  EXPECT_TRUE(core->asked_days.empty()) << "a stamp in the future counts as recent";

  defaults().set_object(last_eviction_key, now - 25h);
  run(core);
  EXPECT_EQ(core->asked_days, std::vector<std::uint32_t>{30});
  // The pass stamps its own time, which cannot lie before a now that was taken earlier and rounded
  // down.
  EXPECT_GE(*stamp(), now);
  EXPECT_EQ(host_->evicted, std::vector<std::string>{"d1"});
}

TEST_F(EvictionPassTest, AStampThatIsNoDateCountsAsNone) {
  defaults().set_object(last_eviction_key, std::string("yesterday"));
  auto core = std::make_shared<CandidateCore>(std::vector<std::string>{});
  run(core);
  EXPECT_EQ(core->asked_days.size(), 1u);
  EXPECT_TRUE(stamp().has_value()) << "a date replaces the text, also with nothing to evict";
}

TEST_F(EvictionPassTest, OnlyWhatTheFrameworkEvictedIsMarked) {
  // The failure sits in the middle of the list, so d3 shows that one refused eviction does not
  // stop those after it.
  host_->failing.insert("d2");
  auto core = std::make_shared<CandidateCore>(std::vector<std::string>{"d1", "d2", "d3"});
  run(core);
  EXPECT_EQ(host_->evicted, (std::vector<std::string>{"d1", "d3"}));
  EXPECT_EQ(core->marked, (std::vector<std::string>{"d1", "d3"}));
}

TEST_F(EvictionPassTest, WithoutAManagerTheDayIsUsedAndTheCoreNotAsked) {
  // Undoes the registration made in SetUp. The stamp is still written, so by the daily rule a
  // further pass is held back although this one evicted nothing.
  fp::Manager::remove_host(domain_);
  auto core = std::make_shared<CandidateCore>(std::vector<std::string>{"d1"});
  run(core);
  EXPECT_TRUE(stamp().has_value());
  EXPECT_TRUE(core->asked_days.empty());
}

}  // namespace
}  // namespace zarvel::drive

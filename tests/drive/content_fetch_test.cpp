// A document's download for the framework: the download gate, the offline lease, the version
// check, and the one answer a cancelled fetch gets.

#include "zarvel/drive/content_fetch.hpp"

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <atomic>
#include <deque>
#include <future>
#include <map>

namespace zarvel::drive {
namespace {

namespace fs = std::filesystem;
using tq::FfiError;

// The id is the one the fixture's start() asks for, and the size matches the three bytes "abc"
// that downloaded() writes by default.
tq::FileItemResult document(std::string content_version) {
  return {.id = "d1", .parent_id = "f1", .account_id = "smith", .name = "Q1.pdf", .size = 3,
          .content_version = std::move(content_version), .metadata_version = "m-1", .modified_at = "",
          .service_name = "Q1.pdf"};
}

// A future that is already settled, so whoever waits on it goes on at once.
template <class T>
std::future<tq::Result<T>> ready(tq::Result<T> value) {
  std::promise<tq::Result<T>> promise;
  promise.set_value(std::move(value));
  return promise.get_future();
}

// The calls a fetch makes of the core, answered as the test says.
class FetchCore {
 public:
  // Each call uses up one queued answer, and an empty queue means the lease is still good. A test
  // can thus give one answer before the pull and another after it. The queue is mutable because
  // this method is const.
  bool offline_lease_expired() const {
    std::scoped_lock lock(mutex_);
    if (lease_answers.empty()) return false;
    const bool expired = lease_answers.front();
    lease_answers.pop_front();
    return expired;
  }
  std::future<tq::Result<tq::SyncOutcomeResult>> sync_down() {
    ++pulls;
    return ready<tq::SyncOutcomeResult>(tq::SyncOutcomeResult{});
  }
  tq::Result<std::optional<tq::FileItemResult>> resolve_item(const std::string& id) const {
    std::scoped_lock lock(mutex_);
    const auto found = items.find(id);
    // An unknown id is a successful answer without an item, not an error; the fetch has to tell
    // the two apart.
    if (found == items.end()) return std::nullopt;
    return found->second;
  }
  std::int64_t current_sync_anchor() const { return anchor; }
  // Signals `started` before it answers, so a test can act while the download is under way. A
  // promise can be set only once, so one FetchCore can serve a single call of this method; a
  // second would throw.
  std::future<tq::Result<std::string>> fetch_contents(std::string) {
    ++fetches;
    started.set_value();
    if (!fetched) return held.get_future();
    return ready<std::string>(*fetched);
  }

  void set_item(tq::FileItemResult item) {
    std::scoped_lock lock(mutex_);
    items[item.id] = std::move(item);
  }

  mutable std::mutex mutex_;
  mutable std::deque<bool> lease_answers;
  std::map<std::string, tq::FileItemResult> items;
  std::int64_t anchor = 5;
  std::atomic<int> pulls{0};
  std::atomic<int> fetches{0};
  std::optional<tq::Result<std::string>> fetched;  // none: the fetch waits for `held`
  // A test that leaves `fetched` empty settles this before it calls answers(), which waits for the
  // task that is waiting here.
  std::promise<tq::Result<std::string>> held;
  std::promise<void> started;
};

class ContentFetchTest : public ::testing::Test {
 protected:
  tq::platform::DefaultsSuite defaults() const {
    return tq::platform::DefaultsSuite(temp_.file("prefs.json"), temp_.file("managed.json"));
  }
  fs::path downloaded(const std::string& bytes = "abc") const {
    const auto path = temp_.file("fetched-copy");
    tq::testing::write_file(path, bytes);
    return path;
  }

  // Starts a fetch; every answer it gets is recorded.
  std::shared_ptr<fp::Progress> start(std::optional<fp::ItemVersion> requested = std::nullopt,
                                      std::optional<fp::Error> open_failure = std::nullopt) {
    // The core and the settings are handed over as functions, so the fetch gets them when it needs
    // them and a test can make the opening fail. The answer is recorded under the lock because it
    // arrives from outside the test's own thread.
    return fetch_contents<FetchCore>(
        [this, open_failure]() -> std::expected<std::shared_ptr<FetchCore>, fp::Error> {
          if (open_failure) return std::unexpected(*open_failure);
          return core_;
        },
        "d1", std::move(requested), [this] { return defaults(); }, *tasks_,
        [this](std::expected<fp::FetchedContents, fp::Error> answer) {
          std::scoped_lock lock(mutex_);
          answers_.push_back(std::move(answer));
        });
  }
  // Waits for every fetch to end, then answers what they answered.
  std::vector<std::expected<fp::FetchedContents, fp::Error>> answers() {
    // Destroying the set waits for its tasks, so no answer of theirs can arrive after this line.
    // It also leaves tasks_ empty: a test that starts another fetch must make a new set first.
    tasks_.reset();
    std::scoped_lock lock(mutex_);
    return answers_;
  }
  // Puts the outcome into one text to compare. A fetch that answers twice, or not at all, shows up
  // as a count instead of passing on its first answer.
  std::string only_error() {
    const auto all = answers();
    if (all.size() != 1) return "answered " + std::to_string(all.size()) + " times";
    if (all.front()) return "answered the file";
    return all.front().error().domain + " " + std::to_string(all.front().error().code);
  }

  tq::testing::TempFolder temp_;
  std::shared_ptr<FetchCore> core_ = std::make_shared<FetchCore>();
  std::unique_ptr<ConcurrentTasks> tasks_ = std::make_unique<ConcurrentTasks>();
  std::mutex mutex_;
  std::vector<std::expected<fp::FetchedContents, fp::Error>> answers_;  // guarded by mutex_
};

TEST(DownloadGate, DiskEncryptionOffOrAnExpiredLeaseClosesIt) {
  tq::testing::TempFolder temp;
  const tq::platform::DefaultsSuite defaults(temp.file("prefs.json"), temp.file("managed.json"));
  struct Case {
    std::optional<std::string> encryption;
    std::optional<bool> lease_expired;
    bool closed;
  };
  // Just the exact text "off" closes the gate: "Off" leaves it open, and the "OFF" case is closed
  // by its expired lease alone.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false}, {"off", std::nullopt, true}, {"off", false, true},
      {"Off", std::nullopt, false},        {"OFF", true, true},         {"on", false, false},
      {std::nullopt, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encryption.value_or("<none>") + " / " + (c.lease_expired ? std::to_string(*c.lease_expired) : "<none>"));
    // The cases share one suite, so both keys are cleared first; otherwise a value from the case
    // before would decide this one.
    defaults.remove_object_for_key("drive.diskEncryption");
    defaults.remove_object_for_key("drive.offlineLeaseExpired");
    if (c.encryption) defaults.set_object("drive.diskEncryption", *c.encryption);
    if (c.lease_expired) defaults.set_object("drive.offlineLeaseExpired", *c.lease_expired);
    EXPECT_EQ(download_gate_closed(defaults), c.closed);
  }
}

TEST_F(ContentFetchTest, AnswersTheVerifiedCopyAndTheItem) {
  core_->set_item(document("\"3-aaaa\""));
  core_->fetched = downloaded().string();

  // The bytes spell "3-aaaa" with its quotation marks, which belong to the version. They match the
  // item's version exactly, so the check lets the fetch through.
  const auto progress = start(fp::ItemVersion{{'"', '3', '-', 'a', 'a', 'a', 'a', '"'}, {}});

  const auto all = answers();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_TRUE(all.front()) << all.front().error().code;
  EXPECT_EQ(all.front()->contents.path(), temp_.file("fetched-copy"));
  EXPECT_EQ(all.front()->item->item_identifier(), "d1");
  EXPECT_EQ(progress->completed_unit_count(), 1);
  EXPECT_EQ(progress->total_unit_count(), 1);
}

TEST_F(ContentFetchTest, TheSettingsGateRefusesBeforeAskingTheCore) {
  core_->set_item(document("\"3-aaaa\""));
  defaults().set_object("drive.diskEncryption", std::string("off"));
  start();
  EXPECT_EQ(only_error(), "NSFileProviderErrorDomain -2005");
  // The count shows that the refusal comes before any download, not after a wasted one.
  EXPECT_EQ(core_->fetches, 0);
}

TEST_F(ContentFetchTest, AnExpiredLeaseGetsOnePullToRenewItself) {
  core_->set_item(document("\"3-aaaa\""));
  core_->fetched = downloaded().string();
  // The first answer leads to the pull and the second is the lease as it stands afterwards. Still
  // expired, the fetch is refused; with {true, false} below it goes ahead.
  core_->lease_answers = {true, true};
  start();
  EXPECT_EQ(only_error(), "NSFileProviderErrorDomain -2005");
  EXPECT_EQ(core_->pulls, 1);
  EXPECT_EQ(core_->fetches, 0);

  // answers() has used up the task set, and the first outcome is still recorded. Without both of
  // these lines the second fetch would have no set to run in and only_error() would count two
  // answers.
  tasks_ = std::make_unique<ConcurrentTasks>();
  answers_.clear();
  core_->lease_answers = {true, false};
  start();
  EXPECT_EQ(only_error(), "answered the file");
  // The core is the same in both halves, so this is one pull from each, not two in the second.
  EXPECT_EQ(core_->pulls, 2);
}

TEST_F(ContentFetchTest, ARequestedVersionThatIsNoLongerCurrentIsRefused) {
  core_->set_item(document("\"4-bbbb\""));
  start(fp::ItemVersion{{'o', 'l', 'd'}, {}});
  EXPECT_EQ(only_error(), "NSFileProviderErrorDomain -2009");
  EXPECT_EQ(core_->fetches, 0);
}

TEST_F(ContentFetchTest, AnUnknownItemIsUnreachableUntilTheFirstAnchorThenMissing) {
  // At anchor 0 an unknown item may simply not have arrived yet, so the answer differs from the
  // one at anchor 1, where the item is taken to be missing.
  core_->anchor = 0;
  start();
  EXPECT_EQ(only_error(), "NSFileProviderErrorDomain -1004");

  tasks_ = std::make_unique<ConcurrentTasks>();
  answers_.clear();
  core_->anchor = 1;
  start();
  EXPECT_EQ(only_error(), "NSFileProviderErrorDomain -1005");
}

TEST_F(ContentFetchTest, FailuresOfTheCoreAndOfItsOpeningAreAnswered) {
  core_->set_item(document("\"3-aaaa\""));
  core_->fetched = tq::Result<std::string>(std::unexpected(FfiError::rejected("integrity check failed")));
  start();
  EXPECT_EQ(only_error(), "NSCocoaErrorDomain 512");

  tasks_ = std::make_unique<ConcurrentTasks>();
  answers_.clear();
  // A core that cannot be opened has its error passed on unchanged: server_unreachable comes out
  // as -1004.
  start(std::nullopt, fp::Error::file_provider(fp::server_unreachable));
  EXPECT_EQ(only_error(), "NSFileProviderErrorDomain -1004");
}

TEST_F(ContentFetchTest, ACancelledFetchIsAnsweredOnceAndItsLateDownloadRemoved) {
  core_->set_item(document("\"3-aaaa\""));
  auto started = core_->started.get_future();
  const auto progress = start();
  // Waiting here makes sure the cancel meets a download in progress and not a task that has yet to
  // begin.
  started.wait();

  progress->cancel();
  // The cancel completes the progress by itself: the download is not settled until two lines
  // further down.
  EXPECT_EQ(progress->completed_unit_count(), 1);
  // The file appears only after the cancel and is then handed over as the result. Nobody will take
  // it any more, so the fetch has to delete it.
  const auto late = downloaded();
  core_->held.set_value(late.string());

  // Must come before the check of the file, since it waits for the task that removes it.
  EXPECT_EQ(only_error(), "NSCocoaErrorDomain 3072");
  EXPECT_FALSE(fs::exists(late));
}

TEST_F(ContentFetchTest, AnItemChangedDuringItsDownloadIsAnsweredAsFetched) {
  core_->set_item(document("\"3-aaaa\""));
  auto started = core_->started.get_future();
  start();
  started.wait();
  // The item changes after the fetch has looked it up. The answer must keep the version from
  // before the download; with the newer one, the old bytes would pass for the new content.
  core_->set_item(document("\"4-bbbb\""));
  core_->held.set_value(downloaded().string());

  const auto all = answers();
  ASSERT_EQ(all.size(), 1u);
  ASSERT_TRUE(all.front());
  const auto version = all.front()->item->item_version().content_version;
  EXPECT_EQ(std::string(version.begin(), version.end()), "\"3-aaaa\"");
}

}  // namespace
}  // namespace zarvel::drive

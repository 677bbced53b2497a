// A document's download, and the daily eviction of old downloads, through the extension, driven as the framework drives it, against the
// fake service's Drive with the app's core and the extension's core on one data directory.

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <chrono>
#include <future>
#include <thread>

#include "store_testing.hpp"
#include "support/drive_extension_fixture.hpp"

namespace zarvel::drive {
namespace {

using tq::testing::Reply;

const std::string root(fp::root_container_item_identifier);
// The digest of "abc", the bytes every document of these tests holds.
const std::string abc_sha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

template <class T>
std::string code_of(const std::expected<T, fp::Error>& answer) {
  return answer ? "no error" : testing::describe(answer.error());
}

class DriveFetchTest : public testing::DriveExtensionFixture {
 protected:
  // Two clients whose documents hold "abc", the app registered, the extension started and
  // the Drive's root listed.
  void ready() {
    two_clients();
    serve_abc();
    app_adopts_firm_and_registers();
    start_extension();
    ASSERT_FALSE(driver_->list(root).error);
  }

  void serve_abc() {
    for (const auto* id : {"d1", "d2"}) {
      drive_->replace_content(id, 3, abc_sha256);
      drive_->set_content(id, "abc");
    }
  }

  std::size_t downloads_of(const std::string& id) const {
    return firm_.requests_for("GET", "/v1/documents/" + id + "/content").size();
  }

  fp::ItemVersion version_of(const fp::ItemIdentifier& id) {
    std::optional<fp::ItemVersion> version;
    extension_->item_for_identifier(id, {}, [&](std::expected<std::shared_ptr<const fp::Item>, fp::Error> item) {
      if (item) version = (*item)->item_version();
    });
    EXPECT_TRUE(version) << id;
    return version.value_or(fp::ItemVersion{});
  }

  void set_last_server_contact(std::int64_t unix_seconds) const {
    auto db = tq::syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    tq::syncstate::testing::exec(db, "INSERT INTO sync_meta(key, value) VALUES ('app.last_server_ok_at', " +
                                         std::to_string(unix_seconds) +
                                         ") ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  }
};

std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

TEST_F(DriveFetchTest, AFetchAnswersTheVerifiedBytesOfTheVersionAsked) {
  ready();
  const auto current = version_of("d1");

  const auto latest = driver_->fetch("d1");
  const auto same = driver_->fetch("d1", current);

  for (const auto* fetched : {&latest, &same}) {
    ASSERT_TRUE(fetched->answer) << code_of(fetched->answer);
    EXPECT_EQ(tq::testing::read_file(fetched->answer->path), "abc");
    EXPECT_EQ(fetched->answer->item.identifier, "d1");
    EXPECT_EQ(fetched->answer->item.filename, "Q1.pdf");
    EXPECT_EQ(fetched->progress_completed, 1);
    EXPECT_EQ(fetched->progress_total, 1);
  }
  EXPECT_NE(latest.answer->path, same.answer->path) << "each fetch gets a file of its own to hand over";
  EXPECT_EQ(downloads_of("d1"), 2u);

  // Refusals that need no download.
  const struct {
    std::string id;
    std::optional<fp::ItemVersion> version;
    std::string code;
  } refused[] = {
      {"d1", fp::ItemVersion{{'o', 'l', 'd'}, current.metadata_version}, "NSFileProviderErrorDomain -2009"},
      {"nope", std::nullopt, "NSFileProviderErrorDomain -1005"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.id);
    const auto fetched = driver_->fetch(c.id, c.version);
    EXPECT_EQ(code_of(fetched.answer), c.code);
    EXPECT_EQ(fetched.progress_completed, 1);
  }
  EXPECT_EQ(downloads_of("d1"), 2u);
  EXPECT_EQ(downloads_of("nope"), 0u);

  // Bytes that do not match the Drive's digest are never handed over.
  drive_->set_content("d2", "abd");
  const auto corrupt = driver_->fetch("d2");
  EXPECT_FALSE(corrupt.answer);
  EXPECT_EQ(downloads_of("d2"), 1u);
}

TEST_F(DriveFetchTest, TheDownloadGateOfTheSharedSettingsRefusesWithoutAskingTheService) {
  ready();
  const struct {
    std::string key;
    tq::platform::DefaultsValue value;
    std::string code;
  } cases[] = {
      {"drive.diskEncryption", std::string("off"), "NSFileProviderErrorDomain -2005"},
      {"drive.offlineLeaseExpired", true, "NSFileProviderErrorDomain -2005"},
      {"drive.diskEncryption", std::string("on"), "no error"},
      {"drive.offlineLeaseExpired", false, "no error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto before = downloads_of("d1");
    ASSERT_TRUE(world_.defaults().set_object(c.key, c.value));

    const auto fetched = driver_->fetch("d1");

    ASSERT_TRUE(world_.defaults().remove_object_for_key(c.key));
    EXPECT_EQ(code_of(fetched.answer), c.code);
    EXPECT_EQ(fetched.progress_completed, 1);
    EXPECT_EQ(downloads_of("d1") - before, c.code == "no error" ? 1u : 0u);
  }
}

TEST_F(DriveFetchTest, AnExpiredOfflineLeaseIsRenewedByAPullOrElseRefusesTheDownload) {
  ready();
  // A last contact far in the future is no proof of a recent one: the lease counts as run out.
  set_last_server_contact(unix_now() + 86400);
  firm_.always("GET", "/v1/drive/changes", Reply::json(503, "{}"));

  const auto unreachable = driver_->fetch("d1");

  EXPECT_EQ(code_of(unreachable.answer), "NSFileProviderErrorDomain -2005");
  EXPECT_EQ(downloads_of("d1"), 0u);

  firm_.reset();
  drive_ = std::make_unique<tq::testing::FakeDrive>(firm_, "/v1");
  two_clients();
  serve_abc();

  const auto renewed = driver_->fetch("d1");

  ASSERT_TRUE(renewed.answer) << code_of(renewed.answer);
  EXPECT_EQ(tq::testing::read_file(renewed.answer->path), "abc");
  EXPECT_FALSE(app_core_->offline_lease_expired());
}

TEST_F(DriveFetchTest, ACancelledFetchIsAnsweredOnceAndItsLateDownloadIsDropped) {
  ready();
  std::promise<void> release;
  const auto released = release.get_future().share();
  firm_.handle("GET", "/v1/documents/d1/content", [released](const tq::testing::RecordedRequest&) {
    released.wait();
    return Reply{.headers = {{"X-Content-SHA256", abc_sha256}}, .body = "abc"};
  });

  const auto cancelled = driver_->fetch("d1", std::nullopt, true);

  EXPECT_EQ(code_of(cancelled.answer), "NSCocoaErrorDomain 3072");
  EXPECT_EQ(cancelled.progress_completed, 1);
  EXPECT_EQ(cancelled.progress_total, 1);
  release.set_value();
  // The fetch's task still ends in the extension: its late answer would reach the driver,
  // which fails the test on a second completion. The next fetch runs after it.
  const auto next = driver_->fetch("d2");
  ASSERT_TRUE(next.answer) << code_of(next.answer);
  driver_.reset();
  extension_.reset();
}

TEST_F(DriveFetchTest, TheDailyPassEvictsWhatWasNotOpenedForThirtyDaysOnceTheWorkingSetIsFollowed) {
  ready();
  ASSERT_TRUE(driver_->fetch("d1").answer);
  ASSERT_TRUE(driver_->fetch("d2").answer);
  {
    auto db = tq::syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    tq::syncstate::testing::exec(db, "UPDATE nodes SET hydrated_at = " + std::to_string(unix_now() - 31 * 86400) +
                                         " WHERE remote_id IN ('d1', 'd2')");
  }
  driver_->fail_eviction_of("d2");

  driver_->sync_working_set();
  EXPECT_TRUE(driver_->evicted().empty()) << "a full listing starts no pass";
  driver_->sync_working_set();

  // The pass runs in a task of its own after the enumeration has answered.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (app_core_->eviction_candidates(30) != std::vector<std::string>{"d2"} &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(driver_->evicted(), std::vector<std::string>{"d1"});
  EXPECT_EQ(app_core_->eviction_candidates(30), std::vector<std::string>{"d2"})
      << "what the framework kept is offered again the next day";
  EXPECT_TRUE(world_.defaults().date_for_key("drive.lastEvictionAt")) << "the day is stamped";
}

}  // namespace
}  // namespace zarvel::drive

// Documents' bytes fetched from the fake service's Drive into the fetch cache, checked while
// they arrive; the sweep of stale fetch files; the eviction list and its marks.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>

#include "core_drive_fixture.hpp"
#include "tq/base/sha256.hpp"
#include "tq/drived/content_fetch.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::Reply;

constexpr std::string_view kUnsafeId = "This file can't be opened from the Drive. Ask the firm to check it.";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CoreContentFetchTest : public CoreDriveFixture {
 protected:
  // A document whose digest the Drive holds and whose bytes the service serves.
  void serve(const std::string& id, const std::string& bytes) {
    drive_.add_item(fake_document(id, "smith", id + ".pdf", "f1", base::sha256_hex(bytes)));
    drive_.set_content(id, bytes);
  }
  static std::expected<std::string, ApiError> fetch(Core& core, std::string id) {
    return run_on_runtime(core.content_fetch().fetch_contents(std::move(id)));
  }
  std::vector<std::string> fetch_folder_entries() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(data_dir() / "cache" / "fetch", ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }
};

TEST_F(CoreContentFetchTest, AVerifiedFetchAnswersAFreshFileEachTimeAndStampsTheDocument) {
  serve("d3", "the document's bytes");
  auto core = seeded_core();

  auto first = fetch(*core, "d3");
  auto second = fetch(*core, "d3");

  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(second) << second.error().to_string();
  EXPECT_NE(*first, *second);
  const std::regex name(R"(.*/cache/fetch/d3\.[0-9a-f]{32})");
  EXPECT_TRUE(std::regex_match(*first, name)) << *first;
  EXPECT_TRUE(std::regex_match(*second, name)) << *second;
  EXPECT_EQ(read(*first), "the document's bytes");
  EXPECT_EQ(fetch_folder_entries().size(), 2u) << "no partial file is left";
  EXPECT_EQ(core->content_fetch().eviction_candidates(0s), std::vector<std::string>{"d3"});
}

TEST_F(CoreContentFetchTest, BytesThatDoNotMatchTheDigestAreRefusedAndRemoved) {
  drive_.add_item(fake_document("d3", "smith", "d3.pdf", "f1", base::sha256_hex("what the Drive recorded")));
  drive_.set_content("d3", "something else");
  auto core = seeded_core();

  auto fetched = fetch(*core, "d3");

  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), ApiError::Kind::Integrity);
  EXPECT_EQ(fetch_folder_entries(), std::vector<std::string>{});
  EXPECT_EQ(core->content_fetch().eviction_candidates(0s), std::vector<std::string>{}) << "no stamp";
}

TEST_F(CoreContentFetchTest, ABodyCutShortIsRefusedAndRemoved) {
  auto core = seeded_core();
  firm_.always("GET", "/v1/documents/d1/content",
               Reply{.status = 200, .body = std::string(4096, 'x'), .drop_after = 100});

  auto fetched = fetch(*core, "d1");

  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), ApiError::Kind::Network) << fetched.error().to_string();
  EXPECT_EQ(fetch_folder_entries(), std::vector<std::string>{});
}

TEST_F(CoreContentFetchTest, AnUnknownIdIsFetchedWithoutADigestCheck) {
  auto core = seeded_core();
  drive_.add_item(fake_document("late", "smith", "late.pdf", "f1"));
  drive_.set_content("late", "arrived after the pull");

  auto fetched = fetch(*core, "late");

  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(read(*fetched), "arrived after the pull");
}

TEST_F(CoreContentFetchTest, IdsThatCouldNameAnotherFileAreRefusedBeforeAnythingElse) {
  auto core = make_core();
  const std::vector<std::string> refused{std::string(129, 'a'), "", ".hidden", "a/b", "a:b", "a\\b",
                                         std::string("a\0b", 3), "\xff\xfe"};
  for (const auto& id : refused) {
    SCOPED_TRACE(id);
    auto fetched = fetch(*core, id);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().to_string(), kUnsafeId);
  }
  EXPECT_EQ(firm_.requests().size(), 0u);
  for (const auto& id : {std::string(128, 'a'), std::string("v1.2"), std::string("d\u00e9j\u00e0")}) {
    EXPECT_TRUE(ContentFetch::is_fetch_cache_safe_id(id)) << id;
  }
}

TEST_F(CoreContentFetchTest, TheSweepRemovesOnlyFilesLastChangedMoreThanAnHourAgo) {
  const auto folder = dir_.path() / "fetch";
  fs::create_directories(folder / "sub");
  const auto now = std::chrono::system_clock::now();
  const auto dated = [&](const std::string& name, std::chrono::system_clock::duration age) {
    tq::testing::write_file(folder / name, "x");
    fs::last_write_time(folder / name, std::chrono::file_clock::from_sys(now - age));
  };
  dated("hour", 3600s);
  dated("hour-and-a-bit", 3600s + 1ms);
  dated("future", -60s);
  fs::last_write_time(folder / "sub", std::chrono::file_clock::from_sys(now - 48h));

  ContentFetch::sweep_fetch_cache(folder, now);
  ContentFetch::sweep_fetch_cache(dir_.path() / "missing", now);

  EXPECT_TRUE(fs::exists(folder / "hour"));
  EXPECT_FALSE(fs::exists(folder / "hour-and-a-bit"));
  EXPECT_TRUE(fs::exists(folder / "future"));
  EXPECT_TRUE(fs::exists(folder / "sub"));
}

TEST_F(CoreContentFetchTest, EvictionCandidatesAreOldStampsWithoutUnsentChangesOldestFirst) {
  drive_.add_item(fake_document("d3", "smith", "d3.pdf", "f1"));
  auto core = seeded_core();
  auto& fetches = core->content_fetch();
  fetches.mark_hydrated_at("d2", 1'000);
  fetches.mark_hydrated_at("d1", 2'000);
  fetches.mark_hydrated_at("d3", 2'000);
  fetches.mark_hydrated_at("f1", 500);  // folders carry no stamp
  {
    auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    syncstate::testing::exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id = 'd3'");
  }

  EXPECT_EQ(fetches.eviction_candidates_at(86'400s, 88'400), (std::vector<std::string>{"d2", "d1"}))
      << "a stamp at the cutoff is listed";
  EXPECT_EQ(fetches.eviction_candidates_at(86'400s, 88'399), std::vector<std::string>{"d2"});
  fetches.mark_evicted("d2");
  fetches.mark_evicted("unknown");
  EXPECT_EQ(fetches.eviction_candidates_at(0s, 88'400), std::vector<std::string>{"d1"});
}

}  // namespace
}  // namespace tq::drived::testing

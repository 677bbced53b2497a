// Documents' bytes fetched from the fake service's Drive into the fetch cache, checked while
// they arrive; the sweep of stale fetch files; the eviction list and its marks; documents saved
// where the staff member chose, and their preview images.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <tq/testing/log_capture.hpp>

#include "core_drive_fixture.hpp"
#include "tq/base/sha256.hpp"
#include "tq/drived/content_fetch.hpp"

namespace tq::drived::testing {
namespace {

using api::ApiError;
using tq::testing::LogCapture;
using tq::testing::Reply;

// Compared with the error's whole text, so a change of wording in the core has to be made here as
// well.
constexpr std::string_view kUnsafeId = "This file can't be opened from the Drive. Ask the firm to check it.";

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// of bytes, not as an error of its own.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class CoreContentFetchTest : public CoreDriveFixture {
 protected:
  // A document whose digest the Drive holds and whose bytes the service serves.
  void serve(const std::string& id, const std::string& bytes) {
    // The digest and the size both come from `bytes`, so a plain fetch passes each check; tests
    // that want a refusal change the reply afterwards or build the item themselves.
    auto item = fake_document(id, "smith", id + ".pdf", "f1", base::sha256_hex(bytes));
    item.size = static_cast<std::int64_t>(bytes.size());
    drive_.add_item(std::move(item));
    drive_.set_content(id, bytes);
  }
  // A document of `size` bytes whose digest the Drive does not hold.
  void add_without_digest(const std::string& id, std::int64_t size) {
    // Leaves the size as the one thing a body can be checked against. No content is set here, so
    // the test has to script the reply.
    auto item = fake_document(id, "smith", id + ".pdf", "f1");
    item.size = size;
    item.sha256 = std::nullopt;
    drive_.add_item(std::move(item));
  }
  std::size_t downloads_of(const std::string& id) const {
    return firm_.requests_for("GET", "/v1/documents/" + id + "/content").size();
  }
  static std::expected<std::string, ApiError> fetch(Core& core, std::string id) {
    return run_on_runtime(core.content_fetch().fetch_contents(std::move(id)));
  }
  std::vector<std::string> fetch_folder_entries() const {
    std::vector<std::string> names;
    // With the error code, a folder that does not exist lists as empty instead of throwing. An
    // empty result therefore means no file is left, whether or not the folder was ever made.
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
  // The id, a dot and 32 hex digits: the digits let two fetches of one document stand side by side
  // without overwriting each other.
  const std::regex name(R"(.*/cache/fetch/d3\.[0-9a-f]{32})");
  EXPECT_TRUE(std::regex_match(*first, name)) << *first;
  EXPECT_TRUE(std::regex_match(*second, name)) << *second;
  EXPECT_EQ(read(*first), "the document's bytes");
  EXPECT_EQ(fetch_folder_entries().size(), 2u) << "no partial file is left";
  // Two fetches leave one stamp, since the document is listed once. With an age of 0s a stamp made
  // just now already counts as old enough.
  EXPECT_EQ(core->content_fetch().eviction_candidates(0s), std::vector<std::string>{"d3"});
}

TEST_F(CoreContentFetchTest, BytesThatDoNotMatchTheDigestAreRefusedAndRemoved) {
  auto recorded = fake_document("d3", "smith", "d3.pdf", "f1", base::sha256_hex("what the Drive recorded"));
  // "something else" is 14 bytes long too, so the size agrees and only the digest can refuse the
  // body.
  recorded.size = 14;
  drive_.add_item(std::move(recorded));
  drive_.set_content("d3", "something else");
  auto core = seeded_core();

  auto fetched = fetch(*core, "d3");

  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), ApiError::Kind::Integrity);
  EXPECT_EQ(fetch_folder_entries(), std::vector<std::string>{});
  EXPECT_EQ(core->content_fetch().eviction_candidates(0s), std::vector<std::string>{}) << "no stamp";
}

TEST_F(CoreContentFetchTest, ABodyCutShortIsRefusedAndRemoved) {
  serve("d3", std::string(4096, 'x'));
  auto core = seeded_core();
  // The reply stays in place for every request, so asking again after the cut meets the same cut
  // and the fetch has to fail in the end.
  firm_.always("GET", "/v1/documents/d3/content",
               Reply{.status = 200, .body = std::string(4096, 'x'), .drop_after = 100});

  auto fetched = fetch(*core, "d3");

  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().kind(), ApiError::Kind::Network) << fetched.error().to_string();
  EXPECT_EQ(fetch_folder_entries(), std::vector<std::string>{});
}

TEST_F(CoreContentFetchTest, OnlyAWholeBodyOfTheKnownSizeIsTakenAndEveryRefusalIsLogged) {
  // 11 is the length of "hello world". With no digest held, the status and the size alone decide
  // each case below.
  add_without_digest("plain", 11);
  auto core = seeded_core();
  const LogCapture log("tq_api_ext::documents");
  const auto zeros = [](std::size_t, std::size_t length) { return std::string(length, '\0'); };
  struct Case {
    std::string name;
    Reply reply;
    std::optional<ApiError::Kind> refused_as;  // none: taken
  };
  // A 206 is refused even though its body is the right one, because only a 200 promises the whole
  // document. A declared length is held against the 11 bytes in both directions: 10 GiB and 5
  // bytes both fail as Integrity. A chunked body declares nothing, so it can only be judged by the
  // bytes that arrive.
  const std::vector<Case> cases{
      {"the whole of it", Reply{.status = 200, .body = "hello world"}, std::nullopt},
      {"the whole of it in chunks", Reply{.status = 200, .body = "hello world", .chunked = true}, std::nullopt},
      {"a part of it", Reply{.status = 206, .body = "hello world"}, ApiError::Kind::Http},
      {"no content", Reply{.status = 204}, ApiError::Kind::Http},
      {"a length far above the size",
       Reply{.status = 200, .generate = zeros, .generated_size = std::size_t{10} << 30}, ApiError::Kind::Integrity},
      {"a shorter length", Reply{.status = 200, .body = "hello"}, ApiError::Kind::Integrity},
      {"a longer body in chunks", Reply{.status = 200, .body = std::string(50'000, 'x'), .chunked = true},
       ApiError::Kind::Integrity},
      // Whole as HTTP goes, yet short of the size: read as a download cut short.
      {"a shorter body in chunks", Reply{.status = 200, .body = "hello", .chunked = true}, ApiError::Kind::Network},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firm_.always("GET", "/v1/documents/plain/content", c.reply);
    // The core and the log are shared by all the cases, so each one compares with the counts taken
    // just before its own fetch.
    const auto asked = downloads_of("plain");
    const auto warned = log.lines(spdlog::level::warn, "plain").size();

    auto fetched = fetch(*core, "plain");

    // This holds for the short chunked body as well: it fails as Network, like a dropped
    // connection, yet its reply ended properly and is not fetched a second time.
    EXPECT_EQ(downloads_of("plain"), asked + 1) << "a refusal is not asked again";
    if (!c.refused_as) {
      ASSERT_TRUE(fetched) << fetched.error().to_string();
      EXPECT_EQ(read(*fetched), "hello world");
      // Removed so that the refused cases after it can expect an empty folder.
      fs::remove(*fetched);
      continue;
    }
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().kind(), *c.refused_as) << fetched.error().to_string();
    EXPECT_EQ(fetch_folder_entries(), std::vector<std::string>{});
    EXPECT_EQ(log.lines(spdlog::level::warn, "plain").size(), warned + 1);
  }
}

TEST_F(CoreContentFetchTest, ABodyCutOnceIsAskedForAgainButATrickledOneIsNot) {
  serve("d3", std::string(4096, 'x'));
  // The floor that the second half of the test falls under: a download slower than 1024 bytes a
  // second for one second is given up.
  download_low_speed_ = {.bytes_per_second = 1024, .period = 1s};
  auto core = seeded_core();
  const LogCapture log("tq_api_ext::documents");
  // Scripted replies are used up in order, so the first request is cut after 100 bytes and the
  // second gets the whole body.
  firm_.script("GET", "/v1/documents/d3/content", Reply{.status = 200, .body = std::string(4096, 'x'), .drop_after = 100});
  firm_.script("GET", "/v1/documents/d3/content", Reply{.status = 200, .body = std::string(4096, 'x')});

  auto fetched = fetch(*core, "d3");

  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(read(*fetched), std::string(4096, 'x'));
  EXPECT_EQ(downloads_of("d3"), 2u);
  // Clears the good file away, so that the empty folder expected at the end speaks for the
  // trickled fetch alone.
  fs::remove(*fetched);

  // At most 4 bytes every 50 ms is about 80 bytes a second, far below the floor of 1024. Without
  // the floor the 4096 bytes would take some 51 seconds to arrive.
  const auto trickle = [](std::size_t, std::size_t length) {
    std::this_thread::sleep_for(50ms);
    return std::string(std::min<std::size_t>(length, 4), 'x');
  };
  firm_.always("GET", "/v1/documents/d3/content", Reply{.status = 200, .generate = trickle, .generated_size = 4096});

  auto trickled = fetch(*core, "d3");

  ASSERT_FALSE(trickled);
  EXPECT_EQ(trickled.error().kind(), ApiError::Kind::Network) << trickled.error().to_string();
  // Two requests from the first fetch and one from this one. Repeating a download that was too
  // slow would only cost the same wait again.
  EXPECT_EQ(downloads_of("d3"), 3u);
  EXPECT_EQ(fetch_folder_entries(), std::vector<std::string>{});
  // The capture covers both fetches, so a cut that the second request makes good must not count as
  // a refusal of its own.
  EXPECT_EQ(log.lines(spdlog::level::warn, "d3").size(), 1u);
}

TEST_F(CoreContentFetchTest, AnUnknownIdIsFetchedWithoutADigestCheck) {
  auto core = seeded_core();
  // Added only after the core was seeded, so the core holds no record of it and has no digest or
  // size to compare the bytes with.
  drive_.add_item(fake_document("late", "smith", "late.pdf", "f1"));
  drive_.set_content("late", "arrived after the pull");

  auto fetched = fetch(*core, "late");

  ASSERT_TRUE(fetched) << fetched.error().to_string();
  EXPECT_EQ(read(*fetched), "arrived after the pull");
}

TEST_F(CoreContentFetchTest, IdsThatCouldNameAnotherFileAreRefusedBeforeAnythingElse) {
  auto core = make_core();
  // The limit is 128 bytes, so 129 is the first length refused. The NUL case needs its explicit
  // length, or the string would end at "a" and be a valid id. The last one is not valid UTF-8.
  const std::vector<std::string> refused{std::string(129, 'a'), "", ".hidden", "a/b", "a:b", "a\\b",
                                         std::string("a\0b", 3), "\xff\xfe"};
  for (const auto& id : refused) {
    SCOPED_TRACE(id);
    auto fetched = fetch(*core, id);
    ASSERT_FALSE(fetched);
    EXPECT_EQ(fetched.error().to_string(), kUnsafeId);
  }
  // The core is made without seeding, so the fake's count starts at nothing and any request at all
  // would come from a refused id.
  EXPECT_EQ(firm_.requests().size(), 0u);
  // The accepted side of the same rules: the full 128, a dot that is not the first character, and
  // letters outside ASCII when they are valid UTF-8.
  for (const auto& id : {std::string(128, 'a'), std::string("v1.2"), std::string("d\u00e9j\u00e0")}) {
    EXPECT_TRUE(ContentFetch::is_fetch_cache_safe_id(id)) << id;
  }
}

TEST_F(CoreContentFetchTest, TheSweepRemovesOnlyFilesLastChangedMoreThanAnHourAgo) {
  const auto folder = dir_.path() / "fetch";
  fs::create_directories(folder / "sub");
  // One moment serves for dating the files and for the sweep, so the ages are exact and the test
  // can tell an hour from an hour and a millisecond.
  const auto now = std::chrono::system_clock::now();
  const auto dated = [&](const std::string& name, std::chrono::system_clock::duration age) {
    tq::testing::write_file(folder / name, "x");
    fs::last_write_time(folder / name, std::chrono::file_clock::from_sys(now - age));
  };
  // The bound is strict: a file aged exactly 3600 s stays and one millisecond more removes it. A
  // time in the future gives a negative age, which must not be taken for a very old one.
  dated("hour", 3600s);
  dated("hour-and-a-bit", 3600s + 1ms);
  dated("future", -60s);
  // An empty folder two days old: a plain remove would succeed on it, so it stays only if the
  // sweep passes over folders.
  fs::last_write_time(folder / "sub", std::chrono::file_clock::from_sys(now - 48h));
  fs::create_directories(dir_.path() / "elsewhere");
  tq::testing::write_file(dir_.path() / "elsewhere" / "old", "x");
  fs::last_write_time(dir_.path() / "elsewhere" / "old", std::chrono::file_clock::from_sys(now - 48h));
  // The link is new and its target is two days old. A sweep that followed links would take the
  // target's age and delete the link.
  fs::create_symlink(dir_.path() / "elsewhere" / "old", folder / "link-to-old");
  fs::create_symlink(dir_.path() / "nowhere", folder / "dangling");

  ContentFetch::sweep_fetch_cache(folder, now);
  // The cache folder may not have been made yet, so sweeping a missing one has to return quietly.
  ContentFetch::sweep_fetch_cache(dir_.path() / "missing", now);

  EXPECT_TRUE(fs::exists(folder / "hour"));
  EXPECT_FALSE(fs::exists(folder / "hour-and-a-bit"));
  EXPECT_TRUE(fs::exists(folder / "future"));
  EXPECT_TRUE(fs::exists(folder / "sub"));
  EXPECT_TRUE(fs::is_symlink(folder / "link-to-old")) << "a link is judged as itself";
  EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
  EXPECT_TRUE(fs::exists(dir_.path() / "elsewhere" / "old"));
}

TEST_F(CoreContentFetchTest, EvictionCandidatesAreOldStampsWithoutUnsentChangesOldestFirst) {
  drive_.add_item(fake_document("d3", "smith", "d3.pdf", "f1"));
  auto core = seeded_core();
  auto& fetches = core->content_fetch();
  // The stamps are given out of order and d1 and d3 share one, so the lists below show the
  // sorting, and d3 can be left out only because of its unsent change.
  fetches.mark_hydrated_at("d2", 1'000);
  fetches.mark_hydrated_at("d1", 2'000);
  fetches.mark_hydrated_at("d3", 2'000);
  fetches.mark_hydrated_at("f1", 500);  // folders carry no stamp
  {
    // The mark is set straight in the database through a second connection, which the braces close
    // before the core reads the table again.
    auto db = syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
    syncstate::testing::exec(db, "UPDATE nodes SET local_dirty = 1 WHERE remote_id = 'd3'");
  }

  // 88,400 less 86,400 puts the cutoff at 2,000: d2 (1,000) and d1 (2,000) are listed, oldest
  // first. One second earlier the cutoff is 1,999 and d1 drops out.
  EXPECT_EQ(fetches.eviction_candidates_at(86'400s, 88'400), (std::vector<std::string>{"d2", "d1"}))
      << "a stamp at the cutoff is listed";
  EXPECT_EQ(fetches.eviction_candidates_at(86'400s, 88'399), std::vector<std::string>{"d2"});
  // Eviction takes the stamp away, so d2 stays off the list even with an age of 0s. An id without
  // a record is passed over without an error.
  fetches.mark_evicted("d2");
  fetches.mark_evicted("unknown");
  EXPECT_EQ(fetches.eviction_candidates_at(0s, 88'400), std::vector<std::string>{"d1"});
}

// Saving and previewing take only ids in the form of a UUID, so the short ids of the tests above
// would be turned away before any request.
constexpr std::string_view kDoc = "5f0c8a43-2d6e-4c1b-9a7e-0b3c4d5e6f70";

// Sorted because a directory is listed in no set order, and the tests compare whole lists. A
// missing folder gives an empty list.
std::vector<std::string> folder_entries(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// These tests make the core without seeding it: a save or a preview asks the service by id and
// needs no record of the document on this machine.
class CoreDocumentSaveTest : public CoreDriveFixture {
 protected:
  static std::expected<std::string, ApiError> save(Core& core, std::string id, const fs::path& destination) {
    return run_on_runtime(core.content_fetch().download_document(std::move(id), destination));
  }
  static std::expected<api::Thumbnail, ApiError> thumbnail(Core& core, std::string id) {
    return run_on_runtime(core.content_fetch().document_thumbnail(std::move(id)));
  }
  std::string content_path() const { return "/v1/documents/" + std::string(kDoc) + "/content"; }
  std::string preview_path() const { return "/v1/documents/" + std::string(kDoc) + "/preview"; }
};

TEST_F(CoreDocumentSaveTest, ASavedDocumentAppearsWholeInAFolderMadeForItAndNothingElseStays) {
  firm_.always("GET", content_path(), Reply{.status = 200, .body = "the attachment's bytes"});
  auto core = make_core();
  // Neither "chosen" nor "deeper" exists yet, so the save has to make both folders.
  const auto destination = dir_.path() / "chosen" / "deeper" / "report.tar.gz";

  auto saved = save(*core, std::string(kDoc), destination);

  ASSERT_TRUE(saved) << saved.error().to_string();
  EXPECT_EQ(*saved, destination.string());
  EXPECT_EQ(read(destination), "the attachment's bytes");
  EXPECT_EQ(folder_entries(destination.parent_path()), std::vector<std::string>{"report.tar.gz"});
}

TEST_F(CoreDocumentSaveTest, ADestinationWithoutAFolderIsSavedInTheCurrentFolder) {
  firm_.always("GET", content_path(), Reply{.status = 200, .body = "the attachment's bytes"});
  auto core = make_core();
  const auto here = dir_.path() / "here";
  fs::create_directories(here);
  const auto before = fs::current_path();
  fs::current_path(here);

  auto saved = save(*core, std::string(kDoc), "report.pdf");

  // The current folder belongs to the whole process, so it is put back before the first ASSERT,
  // which would leave the test and strand the later ones in `here`.
  fs::current_path(before);
  ASSERT_TRUE(saved) << saved.error().to_string();
  // The path is answered as it was given, not made absolute. Its parent is empty, and that must
  // not be taken for a folder to create.
  EXPECT_EQ(*saved, "report.pdf");
  EXPECT_EQ(read(here / "report.pdf"), "the attachment's bytes");
  EXPECT_EQ(folder_entries(here), std::vector<std::string>{"report.pdf"});
}

TEST_F(CoreDocumentSaveTest, ThePartialFileTakesThePlaceOfTheLastExtensionBesideTheDestination) {
  const auto folder = dir_.path() / "chosen";
  // The fake calls the generator from a thread of its own while the test's thread clears and reads
  // `seen`.
  std::mutex seen_lock;
  std::vector<std::string> seen;  // the folder's entries while the body is still arriving
  constexpr std::size_t kSize = 16 << 20;  // more than the socket buffers hold
  firm_.always("GET", content_path(),
               Reply{.status = 200,
                     .generate =
                         [&](std::size_t offset, std::size_t length) {
                           // By the last chunk the client has taken all but what the socket
                           // buffers hold, so it has begun writing; it cannot have finished.
                           const std::lock_guard lock(seen_lock);
                           if (offset + length >= kSize) seen = folder_entries(folder);
                           return std::string(length, 'z');
                         },
                     .generated_size = kSize});
  auto core = make_core();

  // "report.tar.gz" gives up only ".gz", so its partial file is "report.tar.", 32 hex digits and
  // ".part". "README" has no extension to lose, so the same ending is added to the whole name.
  for (const std::string name : {"report.tar.gz", "README"}) {
    SCOPED_TRACE(name);
    {
      const std::lock_guard lock(seen_lock);
      // Otherwise the second name could be judged by the listing left from the first.
      seen.clear();
    }
    auto saved = save(*core, std::string(kDoc), folder / name);

    ASSERT_TRUE(saved) << saved.error().to_string();
    EXPECT_EQ(fs::file_size(folder / name), kSize);
    const std::lock_guard lock(seen_lock);
    const auto stem = name == "README" ? std::string("README") : std::string(R"(report\.tar)");
    std::vector<std::string> partial;
    // By the second round the finished "report.tar.gz" lies in the folder too, so only the entries
    // ending in ".part" are counted.
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(partial),
                 [](const std::string& entry) { return entry.ends_with(".part"); });
    ASSERT_EQ(partial.size(), 1u);
    EXPECT_TRUE(std::regex_match(partial[0], std::regex(stem + R"(\.[0-9a-f]{32}\.part)"))) << partial[0];
  }
  EXPECT_EQ(folder_entries(folder), (std::vector<std::string>{"README", "report.tar.gz"}));
}

TEST_F(CoreDocumentSaveTest, AFailedSaveLeavesTheFileAlreadyThereAndNoPartialFile) {
  struct Case {
    std::string name;
    Reply reply;
    ApiError::Kind kind;
  };
  const std::vector<Case> cases{
      {"cut short", Reply{.status = 200, .body = std::string(4096, 'x'), .drop_after = 100}, ApiError::Kind::Network},
      {"refused", Reply::json(403, R"({"code":"forbidden"})"), ApiError::Kind::Http},
  };
  const auto destination = dir_.path() / "chosen" / "report.pdf";
  fs::create_directories(destination.parent_path());
  // The new bytes go to a partial file that takes the destination's name only once it is whole, so
  // a failure part way leaves this copy as it was.
  tq::testing::write_file(destination, "the earlier copy");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firm_.always("GET", content_path(), c.reply);
    auto core = make_core();

    auto saved = save(*core, std::string(kDoc), destination);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().kind(), c.kind) << saved.error().to_string();
    EXPECT_EQ(read(destination), "the earlier copy");
    EXPECT_EQ(folder_entries(destination.parent_path()), std::vector<std::string>{"report.pdf"});
  }
}

TEST_F(CoreDocumentSaveTest, IdsThatAreNotUuidsAreRefusedOrUnavailableWithoutARequest) {
  auto core = make_core();
  // The last id is a UUID one digit short. The third would climb out of the documents' path if it
  // were put into a URL unchecked.
  for (const std::string id : {"d1", "", "../content", "5f0c8a43-2d6e-4c1b-9a7e-0b3c4d5e6f7"}) {
    SCOPED_TRACE(id);
    auto saved = save(*core, id, dir_.path() / "chosen" / "x.pdf");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().to_string(), "That attachment can't be opened.");
    auto preview = thumbnail(*core, id);
    // The same id is an error for a save but a plain answer for a preview: no picture to show is
    // an ordinary state, while a save that did not happen has to be reported.
    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_EQ(preview->state, api::Thumbnail::State::unavailable);
  }
  EXPECT_EQ(document_requests(), std::vector<std::string>{});
  // The id is checked before the destination's folder is made, so a refused save leaves nothing
  // behind on disk.
  EXPECT_FALSE(fs::exists(dir_.path() / "chosen"));
}

TEST_F(CoreDocumentSaveTest, ThumbnailRepliesMapToReadyRenderingOrUnavailable) {
  using State = api::Thumbnail::State;
  const auto image = [](std::string type, std::string body) {
    return Reply{.status = 200, .headers = {{"Content-Type", std::move(type)}}, .body = std::move(body)};
  };
  const std::string at_cap(api::kThumbnailMaxBytes, 'p');
  struct Case {
    std::string name;
    Reply reply;
    State state;
    std::size_t bytes;
  };
  // The type is compared without regard to case or to the blanks around it. The cap itself is
  // still allowed, and one byte more gives no bytes at all, not a shortened image. Only a 202
  // means that asking later may help.
  const std::vector<Case> cases{
      {"an image", image("image/png", "png bytes"), State::ready, 9},
      {"type in capitals with blanks", image(" \tIMAGE/JPEG ", "jpeg"), State::ready, 4},
      {"exactly the cap", image("image/png", at_cap), State::ready, at_cap.size()},
      {"one byte over the cap", image("image/png", at_cap + "p"), State::unavailable, 0},
      {"not an image", image("text/html", "<html>"), State::unavailable, 0},
      {"empty image", image("image/png", ""), State::unavailable, 0},
      {"still rendering", Reply{.status = 202, .body = "{}"}, State::rendering, 0},
      {"another 2xx", Reply{.status = 204}, State::unavailable, 0},
      {"forbidden", Reply::json(403, R"({"code":"forbidden"})"), State::unavailable, 0},
      {"not found", Reply::json(404, R"({"code":"not_found"})"), State::unavailable, 0},
  };
  auto core = make_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    firm_.always("GET", preview_path(), c.reply);

    auto preview = thumbnail(*core, std::string(kDoc));

    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_EQ(preview->state, c.state);
    EXPECT_EQ(preview->bytes.size(), c.bytes);
  }
  // The request of the last case stands for them all. "no-store" matters because a 202 kept by a
  // cache would go on saying "rendering" after the image is ready.
  const auto sent = firm_.requests().back();
  EXPECT_EQ(sent.query(), "kind=thumb");
  const auto cache = sent.headers.find("Cache-Control");
  ASSERT_NE(cache, sent.headers.end());
  EXPECT_EQ(cache->second, "no-store");
}

TEST_F(CoreDocumentSaveTest, AThumbnailWhoseHeadRulesItOutIsUnavailableWithoutWaitingForItsBody) {
  struct Case {
    std::string name;
    std::string type;
    std::size_t size;
  };
  // Each case breaks one rule: the first is small enough but not an image, the second is an image
  // whose declared length is one byte over the cap.
  const std::vector<Case> cases{
      {"not an image", "text/html", 100},
      {"declared too large", "image/png", api::kThumbnailMaxBytes + 1},
  };
  auto core = make_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared with the generator, which may still be running on the fake's thread when this round
    // of the loop ends.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // The body waits for the answer, so a client that reads it first never answers.
    const auto held_back = [answered](std::size_t, std::size_t length) {
      // The wait ends after 120 s even if no answer comes, so a client that does read the body
      // first cannot hold the fake's thread for good.
      for (auto waited = 0ms; !*answered && waited < 120s; waited += 10ms) std::this_thread::sleep_for(10ms);
      return std::string(length, 'p');
    };
    firm_.always("GET", preview_path(),
                 Reply{.status = 200, .headers = {{"Content-Type", c.type}}, .generate = held_back,
                       .generated_size = c.size});

    auto preview = thumbnail(*core, std::string(kDoc));
    *answered = true;

    ASSERT_TRUE(preview) << preview.error().to_string();
    EXPECT_EQ(preview->state, api::Thumbnail::State::unavailable);
  }
}

TEST_F(CoreDocumentSaveTest, ThumbnailFailuresThatAreNotARefusalOfThePreviewAreErrors) {
  struct Case {
    std::string name;
    Reply reply;
    ApiError::Kind kind;
  };
  // A 404 with the code "device_unknown" speaks of the device and not of the preview, so it is an
  // error, while the "not_found" of the earlier test only means there is no picture. The status
  // alone cannot tell the two apart.
  const std::vector<Case> cases{
      {"cut short",
       Reply{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = std::string(4096, 'p'),
             .drop_after = 100},
       ApiError::Kind::Network},
      {"too many requests after every attempt", Reply::json(429, "{}"), ApiError::Kind::Http},
      {"service failing", Reply::json(500, "{}"), ApiError::Kind::Http},
      {"unknown device", Reply::json(404, R"({"code":"device_unknown"})"), ApiError::Kind::Http},
  };
  auto core = make_core();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reply stands for each attempt, so the 429 is still there when the client has used up its
    // tries.
    firm_.always("GET", preview_path(), c.reply);

    auto preview = thumbnail(*core, std::string(kDoc));

    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().kind(), c.kind) << preview.error().to_string();
  }
}

}  // namespace
}  // namespace tq::drived::testing

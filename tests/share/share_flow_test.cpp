/*
 * Drives run_share in-process with a request context built from item providers, then checks what
 * came of it in three places: the outcome left on the context, the files in the spool folder and
 * the message arriving on the app's socket. The helpers at the top build such contexts and read
 * back outcomes and announcements. A test that expects completion opens a UnixListener before it
 * shares, because a share that finds nobody answering ends as a cancelled request with its own
 * sentence. The folders and the socket path come from ShareFixture.
 */
#include "zarvel/share/share_flow.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include "handoff_testing/unix_listener.hpp"
#include "share_fixture.hpp"
#include "tq/platform/item_provider.hpp"
#include "zarvel/handoff/staged_name.hpp"

namespace zarvel::share {
namespace {

namespace fs = std::filesystem;
namespace platform = tq::platform;
using tq::testing::names_in;
using tq::testing::read_file;
using handoff_testing::UnixListener;
using testing::HasSubstr;

// Comes back in the error domain with ".share" appended, which the first test compares in full.
constexpr std::string_view identifier = "com.example.ShareTest";

// The loader decides what the flow is handed: the tests return a Url, raw bytes, some other
// object, an empty answer or an error from it.
std::shared_ptr<platform::ItemProvider> provider(std::string_view type, platform::ItemProvider::Loader loader) {
  auto made = std::make_shared<platform::ItemProvider>();
  made->register_item(std::string(type), std::move(loader));
  return made;
}

// The path is captured by value because the loader runs during the share, after the caller's
// temporary path is gone.
std::shared_ptr<platform::ItemProvider> file_url(const fs::path& path) {
  return provider(platform::file_url_type, [path] { return platform::Url::file(path); });
}

// Registered under the same type as file_url, but the loader answers with the URL's bytes, so the
// flow has to turn them back into a URL itself.
std::shared_ptr<platform::ItemProvider> file_url_as_data(const fs::path& path) {
  return provider(platform::file_url_type, [path] { return platform::Url::file(path).data_representation(); });
}

// All attachments go into a single ExtensionItem. A request with several input items, or with
// foreign ones, has to be assembled by hand as the first test does.
platform::ExtensionContext request_of(std::vector<std::shared_ptr<platform::ItemProvider>> attachments) {
  std::vector<platform::InputItem> items;
  items.emplace_back(platform::ExtensionItem{std::move(attachments)});
  return platform::ExtensionContext(std::move(items));
}

std::vector<std::shared_ptr<platform::ItemProvider>> file_urls(const std::vector<fs::path>& paths) {
  std::vector<std::shared_ptr<platform::ItemProvider>> attachments;
  for (const auto& path : paths) attachments.push_back(file_url(path));
  return attachments;
}

// False for a cancelled request and equally for one that has no outcome yet.
bool completed(const platform::ExtensionContext& context) {
  return context.outcome() && std::holds_alternative<platform::ExtensionContext::Completed>(*context.outcome());
}

// The sentence of a cancelled request; empty otherwise.
std::string sentence(const platform::ExtensionContext& context) {
  // The check for completion must come first: std::get throws when the variant holds Completed
  // instead of Cancelled.
  if (!context.outcome() || completed(context)) return {};
  return std::get<platform::ExtensionContext::Cancelled>(*context.outcome()).error.localized_description;
}

// Takes one message from the listener. When none arrives the list is empty, so a comparison in the
// test fails rather than the JSON parser throwing.
std::vector<std::string> announced_paths(UnixListener& app) {
  auto line = app.accept_message();
  if (!line) return {};
  return nlohmann::json::parse(*line).at("paths").get<std::vector<std::string>>();
}

// Staged names carry a generated part that can't be predicted, so tests compare names after
// original_name has taken it off. Full paths go in and bare file names come out.
std::vector<std::string> original_names(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(handoff::original_name(path));
  return names;
}

class ShareFlowTest : public ShareFixture {
 protected:
  // Each test runs in a process of its own, so the environment is this test's alone.
  void SetUp() override {
    // The final argument of setenv makes it replace an inherited value, so the flow looks under
    // the fixture's data folder.
    ShareFixture::SetUp();
    ::setenv("XDG_DATA_HOME", data().c_str(), 1);
  }

  // The tests read the outcome straight after this call, so run_share has to have answered the
  // context by the time it returns.
  void share(platform::ExtensionContext& context) { run_share(&context, identifier); }
};

// Collects the ways an input can fail to give a file URL: a foreign item, an item with no
// attachments, another type, and the right type answering with an object, an error, nothing or
// bytes that are no URL. None of them gets a message of its own.
TEST_F(ShareFlowTest, ItemsWithoutAFileUrlAreNothingToSend) {
  using Answer = platform::ItemProvider::Answer;
  std::vector<platform::InputItem> items;
  items.emplace_back(platform::ForeignInputItem{});
  items.emplace_back(platform::ExtensionItem{});
  items.emplace_back(platform::ExtensionItem{{
      provider("public.plain-text", [] { return Answer(platform::ItemProvider::OtherObject{"hello"}); }),
      provider(platform::file_url_type, [] { return Answer(platform::ItemProvider::OtherObject{"a web page"}); }),
      provider(platform::file_url_type, [] { return Answer(std::unexpected("denied")); }),
      provider(platform::file_url_type, [] { return Answer(std::monostate{}); }),
      provider(platform::file_url_type,
               [] {
                 // A percent sign must be followed by two hex digits, so these bytes don't form a
                 // valid URL.
                 return Answer(std::vector<std::uint8_t>{' ', '%', 'z'});
               }),
  }});
  platform::ExtensionContext context(std::move(items));

  share(context);

  ASSERT_TRUE(context.outcome());
  auto error = std::get<platform::ExtensionContext::Cancelled>(*context.outcome()).error;
  EXPECT_EQ(error.domain, "com.example.ShareTest.share");
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.localized_description, "There was nothing to send.");
  // The refusal comes before the spool folder is made.
  EXPECT_FALSE(fs::exists(spool()));
}

TEST_F(ShareFlowTest, UrlsGivenAsDataAreStagedLikeUrls) {
  // Has to listen before share is called, or the request would end with the sentence asking the
  // user to open the app.
  UnixListener app(socket());
  auto context = request_of({file_url(shared_file("a.txt", "A")), file_url_as_data(shared_file("b c.pdf", "BC"))});

  share(context);

  EXPECT_TRUE(completed(context)) << sentence(context);
  auto paths = announced_paths(app);
  EXPECT_EQ(original_names(paths), (std::vector<std::string>{"a.txt", "b c.pdf"}));
  ASSERT_EQ(paths.size(), 2U);
  EXPECT_EQ(read_file(paths[1]), "BC");
  EXPECT_EQ(fs::path(paths[0]).parent_path(), spool());
  // The mask keeps the set-id and sticky bits as well, so equality means exactly 0700 here and
  // 0600 for the file below: nothing for group or others.
  EXPECT_EQ(fs::status(spool()).permissions() & fs::perms::mask, fs::perms::owner_all);
  EXPECT_EQ(fs::status(paths[0]).permissions() & fs::perms::mask, fs::perms::owner_read | fs::perms::owner_write);
}

// Fifty is the largest number accepted; the next test shows 51 refused.
TEST_F(ShareFlowTest, FiftyFilesAreStagedAndAnnouncedInOrder) {
  UnixListener app(socket());
  std::vector<fs::path> files;
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i) {
    names.push_back("file " + std::to_string(i) + ".txt");
    files.push_back(shared_file(names.back()));
  }
  auto context = request_of(file_urls(files));

  share(context);

  EXPECT_TRUE(completed(context)) << sentence(context);
  // Request order, not sorted order: "file 10.txt" would sort ahead of "file 2.txt", so a list
  // taken from a sorted folder listing would fail here.
  EXPECT_EQ(original_names(announced_paths(app)), names);
  EXPECT_EQ(names_in(spool()).size(), 50U);
}

// The count is checked before any staging, so no listener is needed and the spool folder must not
// appear.
TEST_F(ShareFlowTest, FiftyOneFilesAreRefusedBeforeTheSpoolExists) {
  std::vector<fs::path> files;
  for (int i = 0; i < 51; ++i) files.push_back(shared_file("file " + std::to_string(i) + ".txt"));
  auto context = request_of(file_urls(files));

  share(context);

  EXPECT_EQ(sentence(context), "That's 51 files. Send up to 50 at a time, or drag them onto Zarvel.");
  EXPECT_FALSE(fs::exists(spool()));
}

// Both files want the same name in one flat folder. The contents are checked by index to show that
// neither overwrote the other and that request order was kept.
TEST_F(ShareFlowTest, TwoFilesOfTheSameNameAreStagedUnderTwoNames) {
  UnixListener app(socket());
  auto context =
      request_of(file_urls({shared_file("one/report.pdf", "first"), shared_file("two/report.pdf", "second")}));

  share(context);

  auto paths = announced_paths(app);
  ASSERT_EQ(paths.size(), 2U);
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_EQ(original_names(paths), (std::vector<std::string>{"report.pdf", "report.pdf"}));
  EXPECT_EQ(read_file(paths[0]), "first");
  EXPECT_EQ(read_file(paths[1]), "second");
}

TEST_F(ShareFlowTest, AnUnreadableFileIsLoggedAndSkipped) {
  UnixListener app(socket());
  // The missing file sits in the middle, so the third one is staged only if the flow carries on
  // after a failure.
  auto context = request_of(file_urls({shared_file("a.txt"), temp_.path() / "missing.txt", shared_file("c.txt")}));

  testing::internal::CaptureStderr();
  share(context);
  auto log = testing::internal::GetCapturedStderr();

  EXPECT_TRUE(completed(context)) << sentence(context);
  EXPECT_EQ(original_names(announced_paths(app)), (std::vector<std::string>{"a.txt", "c.txt"}));
  EXPECT_THAT(log, HasSubstr("share: could not stage missing.txt \u2014 No such file or directory\n"));
  EXPECT_EQ(names_in(spool()).size(), 2U) << "no .part file stays behind";
}

// No listener is opened here. The missing file in each request shows that the sentence counts
// staged files, not requested ones: two requested and one readable gives "1 file".
TEST_F(ShareFlowTest, WithTheAppNotAnsweringTheSentenceCountsTheStagedFiles) {
  struct Case {
    std::vector<std::string> readable;
    std::string sentence;
  };
  const Case cases[] = {
      {{"a.txt"}, "Open Zarvel to finish sending 1 file."},
      {{"a.txt", "c.txt"}, "Open Zarvel to finish sending 2 files."},
  };
  for (const auto& c : cases) {
    std::vector<fs::path> files{temp_.path() / "missing.txt"};
    for (const auto& name : c.readable) files.push_back(shared_file(name));
    auto context = request_of(file_urls(files));

    share(context);

    EXPECT_EQ(sentence(context), c.sentence);
    EXPECT_EQ(names_in(spool()).size(), c.readable.size()) << "the staged files stay for the app";
    // Empties the spool so that the next case's count starts from zero.
    fs::remove_all(spool());
  }
}

// A folder counts as unreadable just like a missing file. With nothing staged the flow gives this
// sentence instead of announcing an empty list.
TEST_F(ShareFlowTest, NoReadableFileIsRefusedAndLeavesNothingBehind) {
  fs::create_directory(temp_.path() / "a folder");
  auto context = request_of(file_urls({temp_.path() / "missing.txt", temp_.path() / "a folder"}));

  share(context);

  EXPECT_EQ(sentence(context), "None of those files could be read.");
  EXPECT_TRUE(names_in(spool()).empty());
}

TEST_F(ShareFlowTest, WithoutTheGroupContainerZarvelIsNotSetUp) {
  // The flow must report the absent container and not create it, which the last check confirms.
  fs::remove_all(container());
  auto context = request_of(file_urls({shared_file("a.txt")}));

  share(context);

  EXPECT_EQ(sentence(context), "Zarvel isn't set up on this Mac.");
  EXPECT_FALSE(fs::exists(container()));
}

TEST_F(ShareFlowTest, ASpoolFolderThatCannotBeMadeFailsTheShare) {
  // A regular file at the spool's path makes creating the folder fail while the container itself
  // exists, which is why the sentence differs from the one for a missing container.
  tq::testing::write_file(spool(), "a file where the spool folder belongs");
  auto context = request_of(file_urls({shared_file("a.txt")}));

  share(context);

  EXPECT_EQ(sentence(context), "That couldn't be sent to Zarvel.");
}

// With no context there is nowhere to report an outcome, so the call has to return without
// touching the disk.
TEST_F(ShareFlowTest, WithoutARequestContextNothingHappens) {
  run_share(nullptr, identifier);
  EXPECT_FALSE(fs::exists(spool()));
}

}  // namespace
}  // namespace zarvel::share

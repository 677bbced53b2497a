// Documents of the mounted Drive read with cat: fetched on first open, read locally after,
// fetched again after an eviction, refused to writers when read-only, a body cut short asked
// for again, and a failed fetch reaching the reader as an error and the log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tq::testing::Reply;

// Runs ordinary command-line programs such as cat, cp and tee on a mounted Drive and judges them
// by their output, exit status and error text. Each test first calls `ready()`, which fills the
// fake service and then mounts it. After that, a test steers what a fetch meets through replies
// set on `firm_` or changes made to `drive_`. Download counts add up over a whole test, so a later
// expectation includes the earlier fetches.
class MountReadTest : public testing::MountFixture {
 protected:
  // Smith's Q1.pdf (d1) holds `bytes_`, Engagement.pdf (d2) is read-only.
  void ready(std::chrono::milliseconds change_interval = std::chrono::milliseconds(100)) {
    drive_->add_client({.id = "smith", .name = "Smith"});
    drive_->add_item(folder("f1", "smith", "Tax"));
    add_document("d1", "smith", "Q1.pdf", bytes_, "f1");
    add_document("d2", "smith", "Engagement.pdf", "signed", "f1", /*read_only=*/true);
    mount(change_interval);
  }

  // Every byte value, more than once, past the first read's size.
  static std::string every_byte(std::size_t size) {
    // 7 and 256 share no factor, so each full run of 256 bytes holds every value once. `i / 256`
    // shifts each run by one: byte 0 is 0, byte 256 is (1792 + 1) % 256 = 1, so neighbouring runs
    // differ.
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 256) % 256);
    return bytes;
  }

  // 307217 bytes: the odd 17 makes the last block a partial one.
  const std::string bytes_ = every_byte(300 * 1024 + 17);
};

TEST_F(MountReadTest, CatAnswersTheServiceBytesOnceFetchedAndAgainAfterAnEviction) {
  ready();

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), bytes_);
  EXPECT_EQ(downloads_of("d1"), 1u);

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), bytes_);
  const auto copy = scratch_.file("copy.pdf");
  output_of({"cp", at("Smith/Tax/Q1.pdf"), copy.string()});
  EXPECT_EQ(tq::testing::read_file(copy), bytes_);
  EXPECT_EQ(downloads_of("d1"), 1u) << "later opens of the same version read the local copy";

  const auto evicted = evict("d1");
  // `*evicted` is read only when the expectation fails, which is when it holds an error.
  EXPECT_FALSE(evicted) << testing::describe(*evicted);
  EXPECT_EQ(downloads_of("d1"), 1u) << "an eviction downloads nothing";
  EXPECT_EQ(output_of({"stat", "--format=%s", at("Smith/Tax/Q1.pdf")}), std::to_string(bytes_.size()) + "\n")
      << "the item stays";

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), bytes_);
  EXPECT_EQ(downloads_of("d1"), 2u);
}

TEST_F(MountReadTest, ReadersOpeningADocumentAtOnceShareOneFetch) {
  ready();
  // All four readers are started before the first wait, so their opens can overlap. Each writes to
  // files of its own, which keeps their outputs apart.
  std::vector<std::unique_ptr<tq::testing::RunningChild>> readers;
  for (int i = 0; i < 4; ++i) {
    const auto n = std::to_string(i);
    readers.push_back(std::make_unique<tq::testing::RunningChild>(
        tq::testing::ChildProgram{.program = "timeout",
                                  .arguments = {"30", "cat", at("Smith/Tax/Q1.pdf")},
                                  .output_file = scratch_.file("reader-" + n),
                                  .error_file = scratch_.file("reader-error-" + n)}));
  }

  for (auto& reader : readers) {
    const auto outcome = reader->wait();
    EXPECT_TRUE(outcome.succeeded()) << outcome.err;
    // Compared inside EXPECT_TRUE, so a mismatch reports a size instead of printing 300 KiB of
    // binary.
    EXPECT_TRUE(outcome.out == bytes_) << "a reader got " << outcome.out.size() << " bytes";
  }
  EXPECT_EQ(downloads_of("d1"), 1u);
}

TEST_F(MountReadTest, AReadOnlyDocumentRefusesEveryWriter) {
  ready();
  // Mounting has already sent requests; the loop at the end skips this many and looks only at what
  // came after.
  const auto before = firm_.requests().size();
  const auto source = outside_file("source.pdf", "forged");
  // Three ways to write: replacing the content, appending to it, and changing the size alone.
  const std::vector<std::string> writers[] = {
      {"cp", source, at("Smith/Tax/Engagement.pdf")},
      {"tee", "-a", at("Smith/Tax/Engagement.pdf")},
      {"truncate", "--size=0", at("Smith/Tax/Engagement.pdf")},
  };
  for (const auto& writer : writers) {
    SCOPED_TRACE(writer.front());

    const auto outcome = run(writer);

    EXPECT_NE(outcome.status(), 0);
    // 124 is the status `timeout` gives when it had to end the command.
    EXPECT_NE(outcome.status(), 124) << "answered, not hung";
    EXPECT_NE(outcome.err.find("Permission denied"), std::string::npos) << outcome.err;
  }
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Engagement.pdf")}), "signed");
  const auto requests = firm_.requests();
  for (auto request = requests.begin() + static_cast<std::ptrdiff_t>(before); request != requests.end(); ++request) {
    EXPECT_EQ(request->method, "GET") << "nothing sent to the service: " << request->target;
  }
}

TEST_F(MountReadTest, AFailedFetchReachesCatAsAnErrorWithoutHanging) {
  ready(testing::never_on_its_own);
  // Each case adds its failure to those before it, so the least telling come first.
  const struct {
    std::string name;
    // Returns void, as gtest's ASSERT macros require of the function around them. A failed ASSERT
    // leaves only this function, and the loop still goes on to cat.
    std::function<void()> fail;
    std::string error;
  } cases[] = {
      {"bytes that are not the document's", [this] { drive_->set_content("d1", "forged"); }, "Input/output error"},
      {"the service fails",
       [this] { firm_.always("GET", "/v1/documents/d1/content", Reply::json(500, "{}")); }, "Input/output error"},
      {"the session is no longer signed in",
       [this] { firm_.always("GET", "/v1/documents/d1/content", Reply::json(401, "{}")); }, "Permission denied"},
      // The app's pull took it out of the Drive before the host heard of it.
      {"the document is gone from the Drive",
       [this] {
         drive_->trash_item("d1");
         // The mount was given an interval at which it asks for no changes by itself, so the
         // removal is pulled here, before cat runs.
         ASSERT_TRUE(app_core_->sync_down().get());
       },
       "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.fail();

    // No earlier case completed a fetch, so there is no local copy to answer from and cat meets
    // the new failure.
    const auto outcome = run({"cat", at("Smith/Tax/Q1.pdf")});

    EXPECT_NE(outcome.status(), 124) << "cat was left waiting";
    EXPECT_EQ(outcome.status(), 1);
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    EXPECT_EQ(outcome.out, "") << "no byte of a document that failed its fetch";
  }
}

TEST_F(MountReadTest, ABodyCutOnceIsAskedForAgainAndOneCutEveryTimeIsLoggedWithItsDocument) {
  ready(testing::never_on_its_own);
  // The reply breaks off after 153608 of 307217 bytes.
  const Reply cut{.status = 200, .body = bytes_, .drop_after = bytes_.size() / 2};
  // Scripted replies are used up in order: the first request gets the cut body, the second the
  // whole one.
  firm_.script("GET", "/v1/documents/d1/content", cut);
  firm_.script("GET", "/v1/documents/d1/content", Reply{.status = 200, .body = bytes_});
  ::testing::internal::CaptureStderr();

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), bytes_);

  EXPECT_EQ(downloads_of("d1"), 2u);
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), Not(HasSubstr("download failed")))
      << "a cut that was asked for again is no failure";

  // Without the eviction cat would read the copy fetched above and never meet the cut replies.
  const auto evicted = evict("d1");
  ASSERT_FALSE(evicted) << testing::describe(*evicted);
  firm_.always("GET", "/v1/documents/d1/content", cut);
  ::testing::internal::CaptureStderr();

  const auto outcome = run({"cat", at("Smith/Tax/Q1.pdf")});

  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.status(), 1) << outcome.err;
  EXPECT_EQ(outcome.out, "");
  // Two downloads from the first half of the test, then five tries that were all cut: 7.
  EXPECT_EQ(downloads_of("d1"), 2u + 5u) << "as often as the service's other reads are asked";
  EXPECT_THAT(log, HasSubstr("download failed document_id=d1"));
  EXPECT_THAT(log, HasSubstr("could not download \"Q1.pdf\" (d1)"));
}

}  // namespace
}  // namespace zarvel::drive

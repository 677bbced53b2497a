// The mounted Drive while the service hangs: what the host already knows answers at once, and
// every operation that waits for the service ends.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tq/testing/fake_documents.hpp>

#include <memory>
#include <string>
#include <vector>

#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

using tq::testing::Reply;

// Runs ordinary shell commands against a mounted folder while chosen routes of the fake service
// are held by a StalledRoute. The tests call ready() first, which fills the fake and mounts it,
// and two of them list the folder before stalling anything, so its names are already known.
// Commands then run to their end with run(), or in the background with start(), and are judged by
// exit status, error text and the log. A stalled route replies once release() is called.
class MountWaitsTest : public testing::MountFixture {
 protected:
  // Smith's Tax folder holds ten documents, "0.pdf" to "9.pdf" (ids d0 to d9).
  void ready(std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
    drive_->serve_uploads_of(documents_);
    drive_->add_client({.id = "smith", .name = "Smith"});
    drive_->add_item(folder("f1", "smith", "Tax"));
    for (int i = 0; i < documents; ++i) add_document(id(i), "smith", std::to_string(i) + ".pdf", "bytes", "f1");
    mount(std::chrono::milliseconds(100), deadline);
  }

  static std::string id(int i) { return "d" + std::to_string(i); }

  // Starts a command without waiting for it, wrapped in `timeout`: {"cat", x} becomes `timeout
  // --kill-after=5 60 cat x`. A command still running after 60 seconds is sent TERM, and KILL five
  // seconds later, so a hung mount cannot hang the test run. The counter gives each child its own
  // output files.
  std::unique_ptr<tq::testing::RunningChild> start(std::vector<std::string> command) {
    const auto n = std::to_string(++started_);
    std::vector<std::string> bounded{"--kill-after=5", "60"};
    bounded.insert(bounded.end(), command.begin(), command.end());
    return std::make_unique<tq::testing::RunningChild>(
        tq::testing::ChildProgram{.program = "timeout",
                                  .arguments = std::move(bounded),
                                  .output_file = scratch_.file("started-" + n),
                                  .error_file = scratch_.file("started-error-" + n)});
  }

  static constexpr int documents = 10;

 private:
  int started_ = 0;
};

TEST_F(MountWaitsTest, ListedFoldersAnswerWhileTenDownloadsWaitForTheService) {
  ready();
  // Listing has to come before the stall: it shows that the mount knows the ten names while the
  // service still answers.
  ASSERT_EQ(ls("Smith/Tax").size(), static_cast<std::size_t>(documents));
  testing::StalledRoute stalled;
  for (int i = 0; i < documents; ++i) {
    firm_.handle("GET", "/v1/documents/" + id(i) + "/content", stalled.handler(Reply::json(503, "{}")));
  }
  std::vector<std::unique_ptr<tq::testing::RunningChild>> readers;
  for (int i = 0; i < documents; ++i) readers.push_back(start({"cat", at("Smith/Tax/" + std::to_string(i) + ".pdf")}));
  // The check below means something only once all ten downloads have reached the service; a reader
  // that has not asked yet would occupy nothing.
  ASSERT_TRUE(eventually([&] {
    for (int i = 0; i < documents; ++i) {
      if (downloads_of(id(i)) == 0) return false;
    }
    return true;
  })) << "every reader waits for its download";

  for (const auto& command : std::vector<std::vector<std::string>>{
           {"ls", "-l", at("Smith/Tax")}, {"stat", at("Smith")}, {"stat", at("Smith/Tax/0.pdf")}}) {
    SCOPED_TRACE(command.front() + " " + command.back());
    const auto outcome = run(command);
    EXPECT_TRUE(outcome.succeeded()) << "ended " << outcome.status() << ": " << outcome.err;
  }

  // The held requests now get their 503, so `cat` may well fail; the test asks only that each
  // reader ends.
  stalled.release();
  for (auto& reader : readers) {
    const auto outcome = reader->wait();
    // 124 is the status `timeout` gives when its time limit ended the command.
    EXPECT_NE(outcome.status(), 124) << "a reader was left waiting";
  }
}

TEST_F(MountWaitsTest, EveryOperationEndsWithinItsDeadlineWhileTheServiceHangs) {
  ready(std::chrono::milliseconds(1'000));
  ASSERT_EQ(ls("Smith/Tax").size(), static_cast<std::size_t>(documents));
  testing::StalledRoute stalled;
  // Each case stalls the one route its command needs, on a document of its own, so that an earlier
  // failure does not disturb a later case.
  const struct {
    std::string method;
    std::string route;
    std::vector<std::string> command;
    std::string logged;
  } cases[] = {
      {"GET", "/v1/documents/d0/content", {"cat", at("Smith/Tax/0.pdf")}, "could not download \"0.pdf\""},
      {"DELETE", "/v1/documents/d1", {"rm", at("Smith/Tax/1.pdf")}, "could not delete \"1.pdf\""},
      {"PATCH", "/v1/documents/d2", {"mv", at("Smith/Tax/2.pdf"), at("Smith/Tax/two.pdf")}, "could not rename \"2.pdf\""},
      {"POST", "/v1/documents/folders", {"mkdir", at("Smith/Tax/Payroll")}, "could not create \"Payroll\""},
      {"POST", "/v1/documents/uploads", {"cp", outside_file("W2.pdf", "w2"), at("Smith/Tax/W2.pdf")},
       "could not create \"W2.pdf\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.front());
    firm_.handle(c.method, c.route, stalled.handler(Reply::json(503, "{}")));

    ::testing::internal::CaptureStderr();
    // The command's own error text arrives in outcome.err, while the captured stderr is that of
    // the test process, where the log line is expected.
    const auto outcome = run(c.command);
    const auto log = ::testing::internal::GetCapturedStderr();

    EXPECT_NE(outcome.status(), 0);
    EXPECT_NE(outcome.status(), 124) << "answered, not hung";
    // The text for ETIMEDOUT, as the shell tools print it.
    EXPECT_THAT(outcome.err, ::testing::HasSubstr("Connection timed out"));
    EXPECT_THAT(log, ::testing::HasSubstr(c.logged));
    EXPECT_THAT(log, ::testing::HasSubstr("no answer within 1000 ms \u2014 answered Connection timed out"));
  }
  // No case touches 3.pdf, so its lookup shows the mount outlived five timed-out operations.
  EXPECT_TRUE(run({"stat", at("Smith/Tax/3.pdf")}).succeeded()) << "the mount still answers";
}

TEST_F(MountWaitsTest, ACreationPastItsDeadlineReachesTheServiceOnceAndADeleteMadeMeanwhileStands) {
  ready(std::chrono::milliseconds(1'000));
  const struct {
    std::string name;
    bool removed_after_the_timeout;
  } cases[] = {
      {"W2.pdf", false},
      {"W3.pdf", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Sessions add up over the cases, so counts are relative: if the first case leaves one, the
    // second starts at 1 and expects 2.
    const auto sessions_before = documents_.sessions().size();
    // The bytes reach the service slowly: the send outlives the deadline of close().
    testing::StalledRoute slow_bytes;
    documents_.on_file_bytes([hold = slow_bytes.holder()](std::string_view, std::uint64_t) { hold(); });

    const auto copied = run({"cp", outside_file(c.name, "bytes of " + c.name), at("Smith/Tax/" + c.name)});
    ASSERT_THAT(copied.err, ::testing::HasSubstr("Connection timed out"));
    if (c.removed_after_the_timeout) output_of({"rm", at("Smith/Tax/" + c.name)});
    // Meanwhile the file is not sent a second time.
    EXPECT_FALSE(eventually([&] { return documents_.sessions().size() > sessions_before + 1; },
                            std::chrono::milliseconds(1'500)));
    // Released only after watching for 1.5 seconds, longer than the 1000 ms deadline, that no
    // second session appears.
    slow_bytes.release();

    EXPECT_TRUE(eventually([&] {
      return documents_.sessions().size() == sessions_before + 1 &&
             documents_.sessions().back().status == "promoted";
    })) << "the first send lands";
    if (c.removed_after_the_timeout) {
      EXPECT_TRUE(eventually([&] { return !item_named("smith", c.name); })) << "deleted at the service";
      // Signals a change first, so the lookup that follows would notice a file brought back by the
      // late send.
      signal_working_set();
      EXPECT_FALSE(run({"stat", at("Smith/Tax/" + c.name)}).succeeded()) << "and not back in the folder";
    } else {
      EXPECT_TRUE(item_named("smith", c.name));
      EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), "bytes of " + c.name);
    }
    EXPECT_EQ(documents_.sessions().size(), sessions_before + 1) << "one send of the file";
  }
}

}  // namespace
}  // namespace zarvel::drive

// The service's failures as programs on the mounted Drive see them: each with the errno a POSIX
// program expects, and each written to the log with the item and the reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

using ::testing::HasSubstr;
using tq::testing::Reply;

// Runs ordinary commands against a mounted Drive whose service fails, refuses or has moved on, and
// compares what the command printed, what the host logged and what the fake service still holds.
// Each test fills the service and mounts first; where a route is scripted to fail or stall, that
// comes after mounting, so the mount itself starts from a working service. A command expected to
// fail mostly goes through failing(), which pairs its error text with the log written while it
// ran. Cases that end with success or print their errno themselves use run() directly.
class MountErrorsTest : public testing::MountFixture {
 protected:
  // A command that must fail, and what it and the log said.
  struct Failure {
    std::string error;
    std::string log;
  };

  // The capture takes this process's stderr, where the host logs, while the command's own stderr
  // comes back in the outcome. Only one capture may be open at a time, so a caller must not have
  // started its own.
  Failure failing(std::vector<std::string> command) {
    ::testing::internal::CaptureStderr();
    const auto outcome = run(std::move(command));
    // Fetching the captured text also ends the capture, so only what was logged before the command
    // returned is seen.
    Failure failure{outcome.err, ::testing::internal::GetCapturedStderr()};
    EXPECT_NE(outcome.status(), 0);
    // 124 is the status timeout gives a command it had to stop, which would otherwise pass as an
    // ordinary failure.
    EXPECT_NE(outcome.status(), 124) << "answered, not hung";
    return failure;
  }

  // Smith: Tax/Q1.pdf (d1) and Tax/Q2.pdf (d2).
  void ready(std::chrono::milliseconds change_interval = std::chrono::milliseconds(100)) {
    smith_with_tax_folder();
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    add_document("d2", "smith", "Q2.pdf", "def", "f1");
    // The short default lets the host notice changes soon; a test that must decide itself when
    // they are noticed passes another interval.
    mount(change_interval);
  }

};

TEST_F(MountErrorsTest, ADeleteTheServiceFailsAnswersTheErrnoOfItsFailureAndIsLogged) {
  drive_->add_client({.id = "smith", .name = "Smith"});
  drive_->add_item(folder("f1", "smith", "Tax"));
  const struct {
    std::string name;
    Reply reply;
    std::string error;
    std::string reason;
  } cases[] = {
      {"failing.pdf", Reply::json(500, R"({"fault":"disk"})"), "Input/output error", R"(http 500: {"fault":"disk"})"},
      {"unavailable.pdf", Reply::json(503, "{}"), "Resource temporarily unavailable", "http 503: {}"},
      {"busy.pdf", Reply::json(429, "{}"), "Resource temporarily unavailable", "http 429: {}"},
  };
  int n = 0;
  for (const auto& c : cases) add_document("d" + std::to_string(++n), "smith", c.name, "bytes", "f1");
  mount();
  // Counting restarts so that each case meets the id it was added under: failing.pdf is d1,
  // unavailable.pdf d2, busy.pdf d3.
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = "d" + std::to_string(++n);
    firm_.always("DELETE", "/v1/documents/" + id, c.reply);

    const auto failure = failing({"rm", at("Smith/Tax/" + c.name)});

    EXPECT_THAT(failure.error, HasSubstr(c.error));
    // For the first case this reads: could not delete "failing.pdf" (d1): http 500:
    // {"fault":"disk"}.
    EXPECT_THAT(failure.log, HasSubstr("could not delete \"" + c.name + "\" (" + id + "): " + c.reason));
    EXPECT_THAT(failure.log, HasSubstr("answered " + c.error));
    EXPECT_TRUE(drive_->item(id)) << "still at the service";
  }
}

TEST_F(MountErrorsTest, TheDeleteLimitAnswersATemporaryFailureAndLogsItsSentence) {
  drive_->add_client({.id = "smith", .name = "Smith"});
  drive_->add_item(folder("f1", "smith", "Tax"));
  std::vector<std::string> command{"rm"};
  // One more than the service may see deleted in a minute.
  for (int i = 0; i <= 50; ++i) {
    // Counting from 0 through 50 makes 51 documents, d0 to d50, named in the same order on one rm
    // command line.
    add_document("d" + std::to_string(i), "smith", std::to_string(i) + ".pdf", "bytes", "f1");
    command.push_back(at("Smith/Tax/" + std::to_string(i) + ".pdf"));
  }
  mount();

  // rm takes its arguments in order and carries on after a failure, so the first fifty go and the
  // 51st, 50.pdf, meets the limit.
  const auto failure = failing(command);

  EXPECT_THAT(failure.error, HasSubstr("50.pdf': Resource temporarily unavailable"));
  EXPECT_THAT(failure.log, HasSubstr("could not delete \"50.pdf\" (d50): http 429: too many files changed at once "
                                     "\u2014 Velmora paused syncing to protect the client's documents. Syncing "
                                     "resumes automatically after a minute of quiet."));
  // Exactly one name left shows both that the fifty before it were deleted and that the refused
  // one came back into view.
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"50.pdf"}));
  EXPECT_TRUE(drive_->item("d50"));
}

TEST_F(MountErrorsTest, AnOpenInterruptedWhileItsDownloadWaitsAnswersEINTR) {
  ready();
  testing::StalledRoute stalled;
  // The download is held until release(), so the open is still waiting when the alarm goes off
  // after one second.
  firm_.handle("GET", "/v1/documents/d1/content", stalled.handler(Reply{.status = 200, .body = "abc"}));

  // An alarm whose handler does not restart the call interrupts the open.
  const auto outcome = run({"perl", "-MPOSIX", "-e",
                            "sigaction(SIGALRM, POSIX::SigAction->new(sub {})); alarm 1; "
                            "print sysopen(my $f, $ARGV[0], O_RDONLY) ? 'opened' : \"$!\"",
                            at("Smith/Tax/Q1.pdf")});
  // Released before the file is read again, as the next download uses the same route and would be
  // held too.
  stalled.release();

  // perl prints the errno's text to stdout and exits with success, which is why this test cannot
  // use failing().
  EXPECT_EQ(outcome.out, "Interrupted system call");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc") << "the next open fetches afresh";
}

TEST_F(MountErrorsTest, ASaveSomeoneElseOvertookFailsItsCloseAndTheLogSaysWhereItsBytesAreKept) {
  // The host hears of the other save only on a signal, so its edit starts from the version before.
  ready(testing::never_on_its_own);
  // Reading first gives the host the version "abc", the one the save below starts from.
  ASSERT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  drive_->set_content("d1", "theirs");
  // The size and hash must describe the bytes set just above: "theirs" is 6 bytes long.
  drive_->replace_content("d1", 6, tq::base::sha256_hex("theirs"));

  // The copy can be written locally; the conflict shows when the file is closed, and cp reports a
  // failed close.
  const auto failure = failing({"cp", outside_file("Q1.pdf", "mine"), at("Smith/Tax/Q1.pdf")});

  EXPECT_THAT(failure.error, HasSubstr("Stale file handle"));
  EXPECT_THAT(failure.log, HasSubstr("could not save \"Q1.pdf\" (d1): someone else changed this file first"));
  EXPECT_THAT(failure.log, HasSubstr("its bytes are kept at " + (replica() / "pending").string()));
  EXPECT_EQ(item_named("smith", "Q1.pdf")->sha256, tq::base::sha256_hex("theirs"));
  // The refused bytes must not stay visible under the name: the mount shows the winning version
  // although no signal was sent.
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "theirs");
}

TEST_F(MountErrorsTest, ARenameOverADocumentTheServiceWillNotDeleteYetStandsUntilTheDeletionIsMade) {
  ready();
  // Only the deletion of d1 fails, so the rename of d2 goes through and leaves the old document
  // behind at the service.
  firm_.always("DELETE", "/v1/documents/d1", Reply::json(500, R"({"fault":"disk"})"));
  ::testing::internal::CaptureStderr();

  const auto outcome = run({"mv", at("Smith/Tax/Q2.pdf"), at("Smith/Tax/Q1.pdf")});
  // Three requests mean the first attempt and at least two more.
  EXPECT_TRUE(eventually([&] { return firm_.requests_for("DELETE", "/v1/documents/d1").size() >= 3; }))
      << "tried again";
  // Asks for a change pass while the service still lists d1, which must not bring the replaced
  // file back.
  signal_working_set();

  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(outcome.succeeded()) << "the move was made: " << outcome.err;
  EXPECT_EQ(drive_->item("d2")->name, "Q1.pdf");
  EXPECT_THAT(log, HasSubstr("\"Q1.pdf\" (d1) was replaced here, and its deletion at the service is tried again "
                             "later: http 500: {\"fault\":\"disk\"}"));
  // The service still lists the replaced document; change passes and a remount leave it out.
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "def");
  // A fresh mount must still know that d1 was replaced, since the service goes on listing it.
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "def");

  firm_.unscript("DELETE", "/v1/documents/d1");

  // The host has to make this deletion by itself, as no command asks for it again.
  EXPECT_TRUE(eventually([&] { return !drive_->item("d1"); }, std::chrono::seconds(30))) << "deleted once it could be";
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "def");
}

}  // namespace
}  // namespace zarvel::drive

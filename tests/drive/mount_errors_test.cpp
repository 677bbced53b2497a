// The service's failures as programs on the mounted Drive see them: each with the errno a POSIX
// program expects, and each written to the log with the item and the reason.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

using ::testing::HasSubstr;
using tq::testing::Reply;

class MountErrorsTest : public testing::MountFixture {
 protected:
  // A command that must fail, and what it and the log said.
  struct Failure {
    std::string error;
    std::string log;
  };

  Failure failing(std::vector<std::string> command) {
    ::testing::internal::CaptureStderr();
    const auto outcome = run(std::move(command));
    Failure failure{outcome.err, ::testing::internal::GetCapturedStderr()};
    EXPECT_NE(outcome.status(), 0);
    EXPECT_NE(outcome.status(), 124) << "answered, not hung";
    return failure;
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
  n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = "d" + std::to_string(++n);
    firm_.always("DELETE", "/v1/documents/" + id, c.reply);

    const auto failure = failing({"rm", at("Smith/Tax/" + c.name)});

    EXPECT_THAT(failure.error, HasSubstr(c.error));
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
    add_document("d" + std::to_string(i), "smith", std::to_string(i) + ".pdf", "bytes", "f1");
    command.push_back(at("Smith/Tax/" + std::to_string(i) + ".pdf"));
  }
  mount();

  const auto failure = failing(command);

  EXPECT_THAT(failure.error, HasSubstr("50.pdf': Resource temporarily unavailable"));
  EXPECT_THAT(failure.log, HasSubstr("could not delete \"50.pdf\" (d50): http 429: too many files changed at once "
                                     "\u2014 Velmora paused syncing to protect the client's documents. Syncing "
                                     "resumes automatically after a minute of quiet."));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"50.pdf"}));
  EXPECT_TRUE(drive_->item("d50"));
}

}  // namespace
}  // namespace zarvel::drive

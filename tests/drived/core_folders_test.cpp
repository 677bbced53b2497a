// The core's folder operations against the fake firm: the panel's tree, the folder printed
// documents go to, and a folder create that adopts the folder a lost race made.

#include <gtest/gtest.h>

#include <tq/testing/log_capture.hpp>

#include <string>
#include <vector>

#include "core_upload_fixture.hpp"

namespace tq::drived {
namespace {

using api::ApiError;
using api::FolderNode;
using tq::testing::FakeFolder;
using tq::testing::Reply;
using tq::testing::run_on_runtime;

// Runs the folder operations of a real core to their end with run_on_runtime and checks both the
// answer and which requests reached the fake service. Each test fills folders_ or scripts a reply
// first, then compares ids and counts requests, since a needless tree fetch or create would not
// show in the answer. Folders and recorded requests add up within a test, so the cases in a table
// depend on their order.
constexpr std::string_view kFolders = "/v1/documents/folders";
constexpr std::string_view kAdopting = "the folder already exists \u2014 adopting it rather than failing";

class CoreFoldersTest : public testing::CoreUploadFixture {
 protected:
  // Counts since the start of the test, so a loop has to compare it with the count taken before
  // its own call.
  std::size_t tree_fetches() const { return firm_.requests_for("GET", kFolders).size(); }
  // The next create request is answered 409 whatever the tree holds.
  void refuse_next_create() { folders_.fail_create(folders_.create_requests().size() + 1, 409, "exists"); }

  std::shared_ptr<Core> core_ = make_core();
};

// Leaves the upload and sealed flags at their defaults; folders that need either one are spelled
// out with designated initializers.
FakeFolder folder(std::string id, std::string name, std::optional<std::string> parent = std::nullopt) {
  return {.id = std::move(id), .account_id = "acc", .parent_id = std::move(parent), .name = std::move(name)};
}

// The child "u" is seeded before the unrelated root "a", so sorting by id or name, or listing the
// roots first, would break the expected order.
TEST_F(CoreFoldersTest, TheTreeComesInReplyOrderAndLeavesTheUploadFolderUnknown) {
  folders_.seed(folder("b", "Second"));
  folders_.seed({.id = "u", .account_id = "acc", .parent_id = "b", .name = "Up", .is_default_client_upload = true});
  folders_.seed({.id = "a", .account_id = "acc", .name = "First", .sealed = true});

  const auto tree = run_on_runtime(core_->folders().folder_tree("acc"));

  // The two flags are the default upload folder, then sealed: "u" has only the first set and "a"
  // only the second.
  EXPECT_EQ(tree, (std::vector<FolderNode>{{"b", std::nullopt, "Second", false, false},
                                           {"u", "b", "Up", true, false},
                                           {"a", std::nullopt, "First", false, true}}));
  // The tree just read contains the default upload folder, yet listing it must not fill the
  // resolver's cache.
  EXPECT_EQ(core_->parts().folder_resolver.cached("acc"), std::nullopt);
}

TEST_F(CoreFoldersTest, ThePrinterFolderFollowsTheFirmsConventionPath) {
  folders_.seed({.id = "up", .account_id = "acc", .name = "Uploads", .is_default_client_upload = true});
  folders_.seed(folder("p", "Printed"));
  struct Case {
    std::string policy;
    std::string folder;
    bool creates;
  };
  // Order matters. The first path trims the spaces round the slash, matches "Printed" whatever its
  // letter case and creates only "Scans", as f-1; the second must find that same folder. An empty
  // path and a policy without one both fall back to the default upload folder.
  const std::vector<Case> cases = {
      {R"({"printerConventionPath":"printed / Scans"})", "f-1", true},
      {R"({"printerConventionPath":"Printed/scans"})", "f-1", false},
      {R"({"printerConventionPath":""})", "up", false},
      {R"({"capabilities":{"printer":false}})", "up", false},
  };
  for (const auto& c : cases) {
    firm_.always("GET", "/v1/desktop/policy", Reply::json(200, c.policy));
    const auto before = folders_.create_requests().size();
    EXPECT_EQ(run_on_runtime(core_->folders().printer_folder("acc")), c.folder) << c.policy;
    EXPECT_EQ(folders_.create_requests().size() - before, c.creates ? 1u : 0u) << c.policy;
  }
  // The fallback cases resolved the upload folder, and f-1 from the convention path was not stored
  // in its place.
  EXPECT_EQ(core_->parts().folder_resolver.cached("acc"), "up");
}

// Falling back to the upload folder here would file prints against a convention the core could not
// read, so the policy's error is answered as it came.
TEST_F(CoreFoldersTest, APolicyThatCannotBeReadEndsThePrinterFolderBeforeAnyFolderRequest) {
  firm_.always("GET", "/v1/desktop/policy", Reply::json(403, R"({"title":"no"})"));
  EXPECT_EQ(run_on_runtime(core_->folders().printer_folder("acc")), std::unexpected(ApiError::http(403, R"({"title":"no"})")));
  EXPECT_EQ(tree_fetches(), 0u);
}

TEST_F(CoreFoldersTest, ANewFolderIsTheRepliesIdWithoutATreeFetch) {
  EXPECT_EQ(run_on_runtime(core_->folders().create_folder_adopting("acc", std::nullopt, "Tax")), "f-1");
  EXPECT_EQ(run_on_runtime(core_->folders().create_folder_adopting("acc", "f-1", "2024")), "f-2");
  EXPECT_EQ(tree_fetches(), 0u);
  // Nothing was seeded, so index 1 is the second folder created, and its parent shows that the
  // given id was sent on.
  EXPECT_EQ(folders_.folders().at(1).parent_id, "f-1");
}

TEST_F(CoreFoldersTest, A409AdoptsTheFirstSiblingOfTheSameNameIgnoringLetterCaseOnly) {
  folders_.seed(folder("clients", "Clients"));
  folders_.seed(folder("other", "Other"));
  folders_.seed({.id = "up", .account_id = "acc", .name = "Uploads", .is_default_client_upload = true});
  folders_.seed(folder("tax-1", "TAX RETURNS", "clients"));
  folders_.seed(folder("tax-2", "Tax Returns", "clients"));
  folders_.seed(folder("elsewhere", "Letters", "other"));
  folders_.seed({.id = "sealed", .account_id = "acc", .parent_id = "clients", .name = "Archive", .sealed = true});
  folders_.seed(folder("doctors", "\u00c4RZTE"));
  folders_.seed(folder("padded", "Padded"));
  folders_.seed(folder("nested", "Nested", "clients"));

  struct Case {
    std::optional<std::string> parent;
    std::string name;
    bool refused_anyway;                 // 409 although the service's own rule would allow it
    std::optional<std::string> adopted;  // none: the 409 is answered
  };
  // Of two matching siblings the one seeded first wins, and a sealed folder is adopted too. Letter
  // case is ignored beyond ASCII, as with the umlaut. The last four find nothing: "Letters",
  // "Nested" and "Other" exist only under another parent, and " Padded " keeps its spaces, unlike
  // a segment of the printer path.
  const std::vector<Case> cases = {
      {"clients", "tax returns", false, "tax-1"},
      {std::nullopt, "UPLOADS", false, "up"},
      {"clients", "archive", false, "sealed"},
      {std::nullopt, "\u00e4rzte", true, "doctors"},
      {"clients", "Letters", true, std::nullopt},
      {std::nullopt, " Padded ", true, std::nullopt},
      {std::nullopt, "Nested", true, std::nullopt},
      {"clients", "Other", true, std::nullopt},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so that the adoption lines of earlier cases are not counted.
    const tq::testing::LogCapture log("tq_drived::core");
    const auto fetches = tree_fetches();
    // The refusal is set by the request's number: three creates precede the umlaut case, so its
    // own is number 4.
    if (c.refused_anyway) refuse_next_create();

    const auto created = run_on_runtime(core_->folders().create_folder_adopting("acc", c.parent, c.name));

    const auto adopting = log.lines(spdlog::level::info, kAdopting);
    if (c.adopted) {
      EXPECT_EQ(created, *c.adopted) << c.name;
      ASSERT_EQ(adopting.size(), 1u) << c.name;
      EXPECT_NE(adopting[0].find("folder=" + *c.adopted), std::string::npos) << adopting[0];
    } else {
      ASSERT_FALSE(created) << c.name;
      EXPECT_EQ(created.error().kind(), ApiError::Kind::Http) << c.name;
      EXPECT_EQ(created.error().get_if<ApiError::Http>()->status, 409) << c.name;
      EXPECT_TRUE(adopting.empty()) << c.name;
    }
    // One fetch after each 409, whether or not it finds a folder to adopt.
    EXPECT_EQ(tree_fetches(), fetches + 1) << c.name;
  }
  // The ten seeded folders and no more: no case created one.
  EXPECT_EQ(folders_.folders().size(), 10u);
}

// The caller gets the 404 of the fetch, not the 409 that led to it.
TEST_F(CoreFoldersTest, A409FollowedByAFailingTreeFetchAnswersTheFetchsError) {
  refuse_next_create();
  firm_.always("GET", std::string(kFolders), Reply::json(404, "no such account"));
  EXPECT_EQ(run_on_runtime(core_->folders().create_folder_adopting("acc", std::nullopt, "Tax")),
            std::unexpected(ApiError::http(404, "no such account")));
}

// Only a 409 says that the folder may exist, so a 400 must not start a search for one to adopt.
TEST_F(CoreFoldersTest, AnyOtherRefusalIsAnsweredWithoutATreeFetch) {
  folders_.fail_create(1, 400, "bad name");
  EXPECT_EQ(run_on_runtime(core_->folders().create_folder_adopting("acc", std::nullopt, "Tax")),
            std::unexpected(ApiError::http(400, "bad name")));
  EXPECT_EQ(tree_fetches(), 0u);
}

}  // namespace
}  // namespace tq::drived

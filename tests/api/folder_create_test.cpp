// The plain folder create of the documents client: its body as sent and its reply as read.

#include <gtest/gtest.h>

#include <tq/testing/fake_folders.hpp>

#include <string>
#include <vector>

#include "tq/api/api_client.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using testing::TransportTest;
using tq::testing::FakeFolders;
using tq::testing::Reply;

constexpr std::string_view kFolders = "/v1/documents/folders";

// Google Test builds a new fixture for each test, so the ids handed out by `folders` start again
// at "f-1".
class FolderCreateTest : public TransportTest {
 protected:
  void SetUp() override {
    transport.set_access_token("tok");
    transport.set_device_id("dev-1");
  }

  std::expected<MutationId, ApiError> create(std::string account_id, std::optional<std::string> parent_id,
                                             std::string name) {
    const ApiClient api(transport);
    // The temporary client lives until the end of this full expression, so both it and `api`
    // outlast the run that uses them.
    return testing::run_on_runtime(
        DocumentsClient(api).create_folder(std::move(account_id), std::move(parent_id), std::move(name)));
  }

  FakeFolders folders{firm, "/v1"};
};

TEST_F(FolderCreateTest, SendsTheKeysInAlphabeticalOrderAndTheNameAsGiven) {
  EXPECT_EQ(create("acc", std::nullopt, " Tax \"2024\" "), MutationId{"f-1"});
  EXPECT_EQ(create("acc", "f-1", "Ärzte"), MutationId{"f-2"});

  // The parent decides the shape of the body: without one it carries the access level and the
  // account id, with one it carries only the name and the parent id, so "acc" is absent from the
  // second body. Blanks and quotes around the name survive.
  EXPECT_EQ(folders.create_requests(),
            (std::vector<std::string>{R"({"accessLevel":"private","accountId":"acc","name":" Tax \"2024\" "})",
                                      R"({"name":"Ärzte","parentId":"f-1"})"}));
  const auto sent = firm.requests_for("POST", kFolders).at(1);
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("X-Desktop-Device"), "dev-1");
}

TEST_F(FolderCreateTest, IsSentOnceAndAnswersTheServicesRefusalAsIs) {
  folders.fail_create(1, 503, "busy");
  EXPECT_EQ(create("acc", std::nullopt, "Tax"), std::unexpected(ApiError::http(503, "busy")));
  // A 503 must not lead to a second POST, as a create that is repeated could leave two folders.
  EXPECT_EQ(firm.requests_for("POST", kFolders).size(), 1u);

  // The refused create used up no id, so this one still gets "f-1".
  EXPECT_EQ(create("acc", std::nullopt, "Tax"), MutationId{"f-1"});
  // "TAX" clashes with the "Tax" just created, because the service model compares sibling names
  // without regard to case.
  EXPECT_EQ(create("acc", std::nullopt, "TAX").error().kind(), ApiError::Kind::Http);
}

TEST_F(FolderCreateTest, AReplyWithoutAnIdIsANetworkFailure) {
  // The status is a success, so the missing id shows up only when the body is decoded; that is why
  // the kind is Network and not Http.
  firm.always("POST", std::string(kFolders), Reply::json(201, R"({"name":"Tax"})"));
  EXPECT_EQ(create("acc", std::nullopt, "Tax").error().kind(), ApiError::Kind::Network);
}

}  // namespace
}  // namespace tq::api

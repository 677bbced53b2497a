// The folder resolver against a model of the folder service: the requests it sends, what it
// remembers, and how a convention walk creates, races and resumes.

#include "tq/api/folders/folder_resolver.hpp"

#include <gtest/gtest.h>

#include <tq/testing/fake_folders.hpp>

#include <ctime>
#include <string>
#include <vector>

#include "transport_fixture.hpp"

namespace tq::api {
namespace {

using testing::TransportTest;
using tq::testing::FakeFolder;
using tq::testing::FakeFolders;
using tq::testing::Reply;

constexpr std::string_view kTree = "/v1/documents/folders";

// The account is fixed to "acc", the default account of the fixture's helpers. Leaving `parent_id`
// unset makes the folder top-level.
FakeFolder top(std::string id, std::string name, bool upload = false, bool sealed = false) {
  return {.id = std::move(id), .account_id = "acc", .name = std::move(name),
          .is_default_client_upload = upload, .sealed = sealed};
}
FakeFolder child(std::string id, std::string parent, std::string name, bool upload = false, bool sealed = false) {
  return {.id = std::move(id), .account_id = "acc", .parent_id = std::move(parent), .name = std::move(name),
          .is_default_client_upload = upload, .sealed = sealed};
}

std::string this_year() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // `tm_year` counts from 1900, and the local calendar is used because the resolver fills "{year}"
  // with the local year.
  localtime_r(&now, &local);
  return std::to_string(local.tm_year + 1900);
}

// Each helper runs one resolver call to its end, so a test can look at the requests and at the
// service's folders right after it. The resolver lives as long as the test, which lets what it
// remembers carry over from one call to the next.
class FolderResolverTest : public TransportTest {
 protected:
  void SetUp() override {
    transport.set_access_token("tok");
    transport.set_device_id("dev-1");
  }

  std::expected<std::vector<FolderNode>, ApiError> fetch_tree(std::string account_id) {
    return testing::run_on_runtime(resolver.fetch_tree(std::move(account_id)));
  }
  std::expected<std::string, ApiError> upload_folder(std::string account_id = "acc") {
    return testing::run_on_runtime(resolver.upload_folder(std::move(account_id)));
  }
  std::expected<std::string, ApiError> convention_folder(std::string path, std::string account_id = "acc") {
    return testing::run_on_runtime(resolver.convention_folder(std::move(account_id), std::move(path)));
  }

  // Counts every GET that reached the service, repeats after a failure included, so it shows both
  // cache hits and retries.
  std::size_t tree_fetches() const { return firm.requests_for("GET", kTree).size(); }
  // The names the service holds under `parent` (none: the top level) of account "acc".
  std::vector<std::string> names_under(const std::optional<std::string>& parent) const {
    std::vector<std::string> names;
    for (const auto& folder : folders.folders()) {
      if (folder.account_id == "acc" && folder.parent_id == parent) names.push_back(folder.name);
    }
    return names;
  }

  FakeFolders folders{firm, "/v1"};
  FolderResolver resolver{transport};
};

TEST_F(FolderResolverTest, FetchesOneAccountsTreeInReplyOrderWithTheIdAsOneQueryValue) {
  folders.seed({.id = "x1", .account_id = "acc/1 ü", .name = "Mine"});
  // This folder sits between the others in seeding order but belongs to "acc", so it must not
  // appear in the reply for "acc/1 ü".
  folders.seed(top("t1", "Other account"));
  folders.seed({.id = "x2", .account_id = "acc/1 ü", .parent_id = "x1", .name = "Sub", .sealed = true});
  folders.seed({.id = "x3", .account_id = "acc/1 ü", .name = "Uploads", .is_default_client_upload = true});

  const auto tree = fetch_tree("acc/1 ü");

  ASSERT_TRUE(tree) << tree.error().to_string();
  EXPECT_EQ(*tree, (std::vector<FolderNode>{{"x1", std::nullopt, "Mine", false, false},
                                            {"x2", "x1", "Sub", false, true},
                                            {"x3", std::nullopt, "Uploads", true, false}}));
  const auto sent = firm.requests().at(0);
  // The id is percent-encoded byte by byte as UTF-8: "/" becomes %2F, the blank %20 and "ü" the
  // two bytes %C3%BC. A raw "/" or blank would not travel as one value.
  EXPECT_EQ(sent.target, "/v1/documents/folders?accountId=acc%2F1%20%C3%BC");
  EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
  EXPECT_EQ(sent.header("X-Desktop-Device"), "dev-1");
}

TEST_F(FolderResolverTest, AnEmptyAccountIdIsRefusedBeforeAnyRequest) {
  // All three entry points give the same refusal, and the empty request list below proves that it
  // comes before any network use.
  const auto refused = std::unexpected(ApiError::refused("The account id is not valid."));
  EXPECT_EQ(fetch_tree(""), refused);
  EXPECT_EQ(upload_folder(""), refused);
  EXPECT_EQ(convention_folder("Printed", ""), refused);
  EXPECT_TRUE(firm.requests().empty());
}

TEST_F(FolderResolverTest, ATreeThatDoesNotDecodeIsANetworkFailure) {
  for (const char* body : {R"({"folders":[{"name":"no id"}]})", R"({"folders":{}})", "not json"}) {
    // Each of these bodies arrives with status 200, so the failure comes from decoding alone.
    firm.always("GET", std::string(kTree), Reply::json(200, body));
    const auto tree = fetch_tree("acc");
    ASSERT_FALSE(tree) << body;
    EXPECT_EQ(tree.error().kind(), ApiError::Kind::Network) << body;
  }
  // A missing "folders" key is no error: it reads as an account with no folders.
  firm.always("GET", std::string(kTree), Reply::json(200, R"({"other":1})"));
  EXPECT_EQ(fetch_tree("acc").value(), std::vector<FolderNode>{});
}

TEST_F(FolderResolverTest, TheUploadFolderIsTheFirstFlaggedElseTheFirstTopLevelFolder) {
  struct Case {
    std::string account;
    std::vector<FakeFolder> tree;
    std::optional<std::string> picked;  // none: "has no folder"
  };
  // Seeds pile up in the one service model across the cases, so each case gets an account of its
  // own, which also keeps the remembered folders apart.
  auto in = [](std::string account, FakeFolder folder) {
    folder.account_id = account;
    return folder;
  };
  // "b" wins over "c" because it comes first, although it is nested. With no flag set, "d" is
  // passed over since it names a parent, and the sealed "e" still counts. In "all-nested" each
  // folder has a parent, so nothing can be picked.
  const std::vector<Case> cases = {
      {"two-flagged", {top("a", "Top"), child("b", "a", "One", true), top("c", "Two", true)}, "b"},
      {"none-flagged", {child("d", "zz", "Orphan"), top("e", "Sealed", false, true), top("f", "Open")}, "e"},
      {"all-nested", {child("g", "zz", "Orphan"), child("h", "g", "Deeper")}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    for (const auto& folder : c.tree) folders.seed(in(c.account, folder));
    const auto picked = upload_folder(c.account);
    if (c.picked) {
      EXPECT_EQ(picked, *c.picked) << c.account;
      EXPECT_EQ(resolver.cached(c.account), c.picked) << c.account;
    } else {
      EXPECT_EQ(picked, std::unexpected(ApiError::network("account " + c.account + " has no folder"))) << c.account;
      // A failed pick leaves nothing remembered, so a later call asks the service again.
      EXPECT_EQ(resolver.cached(c.account), std::nullopt) << c.account;
    }
  }
}

TEST_F(FolderResolverTest, TheUploadFolderIsRememberedPerExactAccountIdUntilInvalidated) {
  folders.seed(top("up", "Uploads", true));
  folders.seed({.id = "other", .account_id = "ACC", .name = "Theirs", .is_default_client_upload = true});

  EXPECT_EQ(upload_folder(), "up");
  EXPECT_EQ(upload_folder(), "up");
  // The second call was answered from memory, without a request.
  EXPECT_EQ(tree_fetches(), 1u);
  // Account ids are compared exactly: "ACC" is another account and costs its own fetch.
  EXPECT_EQ(upload_folder("ACC"), "other");
  EXPECT_EQ(tree_fetches(), 2u);

  // Only "acc" is forgotten; "ACC" keeps its folder, and the next call for "acc" makes the third
  // fetch.
  resolver.invalidate("acc");
  EXPECT_EQ(resolver.cached("acc"), std::nullopt);
  EXPECT_EQ(resolver.cached("ACC"), "other");
  EXPECT_EQ(upload_folder(), "up");
  EXPECT_EQ(tree_fetches(), 3u);
}

TEST_F(FolderResolverTest, APathWithoutSegmentsNamesTheUploadFolder) {
  folders.seed(top("up", "Uploads", true));
  for (const char* path : {"", " / // ", "/"}) {
    // Without this, the later paths would be answered from what the first one left behind, and the
    // check of `cached` would prove nothing.
    resolver.invalidate("acc");
    EXPECT_EQ(convention_folder(path), "up") << '"' << path << '"';
    EXPECT_EQ(resolver.cached("acc"), "up");
  }
  EXPECT_TRUE(folders.create_requests().empty());
}

TEST_F(FolderResolverTest, NothingOfThePathExistsSoEachSegmentIsCreatedUnderThePreviousReply) {
  folders.seed(top("up", "Uploads", true));

  // Three segments remain after trimming: "Clients", "Tax {year}" and "{YEAR}". Only the
  // lower-case placeholder is replaced, so the last one is created literally.
  const auto folder = convention_folder("  Clients /Tax {year}// {YEAR} / ");

  EXPECT_EQ(folder, "f-3");
  // The first body names the account and access level; each later one names only its parent, which
  // is the id from the reply before it. The creates therefore have to run one after the other.
  EXPECT_EQ(folders.create_requests(),
            (std::vector<std::string>{R"({"accountId":"acc","name":"Clients","accessLevel":"private"})",
                                      R"({"parentId":"f-1","name":"Tax )" + this_year() + R"("})",
                                      R"({"parentId":"f-2","name":"{YEAR}"})"}));
  for (const auto& post : firm.requests_for("POST", kTree)) EXPECT_EQ(post.header("Content-Type"), "application/json");
  // One fetch serves the whole walk, since the ids of new folders come from the create replies.
  EXPECT_EQ(tree_fetches(), 1u);
  // A convention folder is not the upload folder, so it must not end up in the memory that
  // `upload_folder` answers from.
  EXPECT_EQ(resolver.cached("acc"), std::nullopt);
}

TEST_F(FolderResolverTest, AnExistingPathIsFoundWithOneRequest) {
  folders.seed(top("up", "Uploads", true));
  folders.seed(top("p", "PRINTED"));
  // The folder is sealed, and it still matches.
  folders.seed(child("s", "p", "Scans", false, true));

  EXPECT_EQ(convention_folder("printed/scans"), "s");
  // The single request is the tree fetch; no create follows.
  EXPECT_EQ(firm.requests().size(), 1u);
}

TEST_F(FolderResolverTest, TheRestOfAPathIsCreatedBelowTheDeepestFolderThatMatches) {
  folders.seed(top("p", "printed"));
  folders.seed(top("other", "Archive"));
  // A folder of the right name under another parent must not be taken for "Printed/Scans".
  folders.seed(child("decoy", "other", "Scans"));

  // "Printed" matches "p", so "Scans" becomes "f-1" under it and "Late" becomes "f-2" under "f-1".
  EXPECT_EQ(convention_folder("Printed/Scans/Late"), "f-2");
  EXPECT_EQ(folders.create_requests(), (std::vector<std::string>{R"({"parentId":"p","name":"Scans"})",
                                                                 R"({"parentId":"f-1","name":"Late"})"}));
}

TEST_F(FolderResolverTest, TheDefaultUploadFolderIsNeverTakenForTheFirstSegment) {
  folders.seed(top("up", "Printed", true));
  // The model refuses a sibling of the same name by default, and here the new "Printed" has to sit
  // beside the flagged one.
  folders.allow_duplicate_names();

  EXPECT_EQ(convention_folder("Printed"), "f-1");
  EXPECT_EQ(folders.create_requests().at(0), R"({"accountId":"acc","name":"Printed","accessLevel":"private"})");
}

TEST_F(FolderResolverTest, AWalkThatLosesARaceWalksOnceMoreAndFindsTheWinnersFolder) {
  folders.seed(top("p", "Printed"));
  // The model lets someone else's "2020" come into being first and answers this create with a 409.
  folders.race_next_create();

  EXPECT_EQ(convention_folder("Printed/2020"), "f-1");
  // The second fetch is what makes the winner's folder visible; the second walk then finds "f-1"
  // and sends no further create.
  EXPECT_EQ(tree_fetches(), 2u);
  EXPECT_EQ(folders.create_requests().size(), 1u);
  EXPECT_EQ(names_under("p"), std::vector<std::string>{"2020"});
}

TEST_F(FolderResolverTest, ASecond409EndsTheCallWithIt) {
  // With nothing seeded, both walks fail at "Printed", their first create. The second error is the
  // one handed back, after two fetches and two creates.
  folders.fail_create(1, 409, "exists");
  folders.fail_create(2, 409, "still exists");

  EXPECT_EQ(convention_folder("Printed/2020"), std::unexpected(ApiError::http(409, "still exists")));
  EXPECT_EQ(tree_fetches(), 2u);
  EXPECT_EQ(folders.create_requests().size(), 2u);
}

TEST_F(FolderResolverTest, A409MetByADirectWalkIsAnsweredAtOnce) {
  folders.fail_create(1, 409, "exists");
  // `walk_or_create` makes a single walk; the one repeat after a 409 belongs to
  // `convention_folder`.
  const auto walked = testing::run_on_runtime(resolver.walk_or_create("acc", {"Printed"}));
  EXPECT_EQ(walked, std::unexpected(ApiError::http(409, "exists")));
  EXPECT_EQ(tree_fetches(), 1u);
}

TEST_F(FolderResolverTest, AFailedCreateKeepsTheFoldersBeforeItAndARepeatCreatesOnlyTheRest) {
  // "A" is created as "f-1", then the create of "B" fails and "C" is never tried.
  folders.fail_create(2, 400, "name too long");

  EXPECT_EQ(convention_folder("A/B/C"), std::unexpected(ApiError::http(400, "name too long")));
  // Only a 409 starts a second walk; a 400 ends the call after the first fetch.
  EXPECT_EQ(tree_fetches(), 1u);
  EXPECT_EQ(names_under(std::nullopt), std::vector<std::string>{"A"});

  // The new fetch finds "A", so the walk goes on from there: "B" becomes "f-2" and "C" becomes
  // "f-3".
  EXPECT_EQ(convention_folder("A/B/C"), "f-3");
  const auto bodies = folders.create_requests();
  // The four bodies are "A", the refused "B", then "B" and "C" from the repeat.
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[2], R"({"parentId":"f-1","name":"B"})");
  EXPECT_EQ(bodies[3], R"({"parentId":"f-2","name":"C"})");
}

TEST_F(FolderResolverTest, CreatesAreSentOnceAndTheTreeFetchUpToFiveTimes) {
  // The tree fetch of this walk still succeeds, so the 502 can only come from the create.
  firm.always("POST", std::string(kTree), Reply{.status = 502});
  EXPECT_EQ(convention_folder("Printed"), std::unexpected(ApiError::http(502, "")));
  EXPECT_EQ(firm.requests_for("POST", kTree).size(), 1u);

  firm.always("GET", std::string(kTree), Reply{.status = 502});
  EXPECT_EQ(fetch_tree("acc"), std::unexpected(ApiError::http(502, "")));
  // One fetch came from the walk above and five from the failing call: reading a tree is
  // repeatable, creating a folder is not.
  EXPECT_EQ(tree_fetches(), 1u + 5u);
}

}  // namespace
}  // namespace tq::api

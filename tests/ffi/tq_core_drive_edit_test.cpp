// The Drive's exported edits, fetch, eviction and lease as the host sees them: the item
// under the name Finder shows, and each refusal as the FfiError the host acts on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tq/ffi.hpp>

#include "tq/base/sha256.hpp"
#include "tq/testing/fake_documents.hpp"
#include "tq/testing/fake_drive.hpp"
#include "tq_core_fixture.hpp"
#include "tq_core_testing.hpp"

namespace {

namespace fs = std::filesystem;
using tq::FfiError;
using tq::testing::FakeDriveItem;
using tq::testing::Reply;

// Drives an exported core through rename, create, replace, fetch, eviction and heartbeat, over
// HTTP against fakes that share one server. Setup describes one client with a folder and two
// sibling documents; seeded_core() then pulls that state into the core's local store, so whatever
// a test needs the core to know must be on the fake before that call. Changes made on the fake
// afterwards stay unknown to the core, which is how a stale edit is staged.
class TqCoreDriveEditTest : public tq::testing::TqCoreFixture {
 protected:
  void SetUp() override {
    setenv("TQ_ACCESS_TOKEN", "access-1", 1);
    register_device();
    drive_.serve_uploads_of(documents_);
    documents_.settle_on_complete(true);
    drive_.add_client({.id = "smith", .name = "Smith"});
    drive_.add_item({.id = "f1", .account_id = "smith", .is_folder = true, .name = "Tax"});
    drive_.add_item({.id = "d1", .account_id = "smith", .parent_id = "f1", .name = "Q1.pdf", .size = 5,
                     .sha256 = tq::base::sha256_hex("bytes"), .content_rev = 1});
    drive_.add_item({.id = "d2", .account_id = "smith", .parent_id = "f1", .name = "Q2.pdf", .size = 5,
                     .sha256 = tq::base::sha256_hex("bytes"), .content_rev = 1});
    // The content matches the size of 5 and the hash given to d1 above, so change all three
    // together. d2 is given no content: it is there as a sibling name.
    drive_.set_content("d1", "bytes");
  }
  void TearDown() override {
    unsetenv("TQ_ACCESS_TOKEN");
    TqCoreFixture::TearDown();
  }

  // A failed pull is recorded with EXPECT because ASSERT needs a function returning void; the core
  // is handed back either way.
  std::shared_ptr<tq::TqCore> seeded_core() {
    auto core = tq::testing::make_test_core(firm_.base_url() + "/v1", firm_.base_url(), dir_.path());
    EXPECT_TRUE(core->sync_down().get());
    return core;
  }

  // The temporary stream is destroyed at the end of its statement, so the contents are flushed
  // before the path reaches a core.
  std::string source(const std::string& name, const std::string& contents) const {
    const auto path = dir_.path() / "sources" / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << contents;
    return path.string();
  }

  tq::testing::FakeDrive drive_{firm_, "/v1"};
  tq::testing::FakeDocuments documents_{firm_, "/v1"};
};

TEST_F(TqCoreDriveEditTest, ARenamedItemComesBackUnderTheNameFinderShows) {
  auto core = seeded_core();

  // d1 asks for the name d2 already holds. The rename must answer with the name the core resolves
  // for d1 afterwards, and that name must differ from d2's.
  auto renamed = core->drive_rename("d1", "Q2.pdf").get();

  ASSERT_TRUE(renamed) << renamed.error().to_string();
  EXPECT_EQ(renamed->id, "d1");
  EXPECT_EQ(core->resolve_item("d1").value()->name, renamed->name);
  EXPECT_NE(core->resolve_item("d2").value()->name, renamed->name) << "siblings are shown under unique names";
}

TEST_F(TqCoreDriveEditTest, EachRefusalReachesTheHostAsTheErrorItActsOn) {
  auto core = seeded_core();
  // The version is read before the fake's content moves on, so the replacement below starts from a
  // version the service no longer has and ends in Conflict.
  const auto base = core->resolve_item("d1").value()->content_version;
  drive_.replace_content("d1", 5, tq::base::sha256_hex("other"));

  auto top = core->drive_create_folder("", "New").get();
  auto conflict = core->drive_replace_contents("d1", source("a.pdf", "mine"), base).get();
  auto unsafe = core->fetch_contents("../etc").get();

  ASSERT_FALSE(top);
  EXPECT_EQ(top.error().kind(), FfiError::Kind::Rejected);
  EXPECT_EQ(top.error().message(),
            "Nothing can be saved at the top of the Drive. Put it inside one of the clients' folders.");
  ASSERT_FALSE(conflict);
  EXPECT_EQ(conflict.error().kind(), FfiError::Kind::Conflict);
  ASSERT_FALSE(unsafe);
  EXPECT_EQ(unsafe.error().kind(), FfiError::Kind::Rejected);
}

TEST_F(TqCoreDriveEditTest, AFetchedDocumentIsOfferedForEvictionUntilMarked) {
  auto core = seeded_core();

  auto path = core->fetch_contents("d1").get();

  ASSERT_TRUE(path) << path.error().to_string();
  EXPECT_TRUE(fs::exists(*path));
  // The exact list also shows that d2, which was not fetched, is not offered.
  EXPECT_EQ(core->eviction_candidates(0), std::vector<std::string>{"d1"});
  EXPECT_EQ(core->eviction_candidates(1), std::vector<std::string>{});
  core->mark_evicted("d1");
  EXPECT_EQ(core->eviction_candidates(0), std::vector<std::string>{});
}

TEST_F(TqCoreDriveEditTest, AGoodHandshakeKeepsTheLeaseRunning) {
  auto core = seeded_core();
  // The posture has to be set before the handshake, because the heartbeat's body carries it as
  // diskEncryption.
  core->set_disk_posture(tq::DiskPostureFfi::Attested);
  drive_.answer_heartbeats(Reply::json(200, R"({"upgradeRequired":false,"offlineLeaseHours":48})"));

  auto answer = core->handshake().get();

  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_FALSE(answer->upgrade_required);
  EXPECT_FALSE(core->offline_lease_expired());
  // at(0) throws if no heartbeat went out for dev-1, so a missing request fails the test here.
  const auto sent = firm_.requests_for("POST", "/v1/desktop/devices/dev-1/heartbeat").at(0).body;
  EXPECT_NE(sent.find(R"("diskEncryption":"attested")"), std::string::npos) << sent;
}

}  // namespace

// mv over the mounted Drive when the service cannot make the move: the file it would replace
// is never lost, and a move between two clients is made the way mv moves between two file
// systems, by copying and deleting. A file the service refused where it was made is sent once
// it is moved where the service takes it.

#include <gtest/gtest.h>

#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

class MountMoveTest : public testing::MountFixture {
 protected:
  // Chen: xr/same.txt (c1) and xr/only.txt (c2); Baker: xr/same.txt (b1) and xr/other.txt (b2).
  void ready() {
    drive_->serve_uploads_of(documents_);
    documents_.settle_on_complete(true);
    for (const auto& [client, name] : {std::pair{"chen", "Chen Consulting"}, {"baker", "Baker Family Trust"}}) {
      drive_->add_client({.id = client, .name = name});
      drive_->add_item(folder(std::string(client) + "-xr", client, "xr"));
    }
    add_document("c1", "chen", "same.txt", "chen's", "chen-xr");
    add_document("c2", "chen", "only.txt", "only chen's", "chen-xr");
    add_document("b1", "baker", "same.txt", "baker's", "baker-xr");
    add_document("b2", "baker", "other.txt", "baker's other", "baker-xr");
    mount();
  }

};

TEST_F(MountMoveTest, AMoveBetweenClientsIsMadeByCopying) {
  ready();

  output_of({"mv", at("Chen Consulting/xr/same.txt"), at("Baker Family Trust/xr/same.txt")});
  output_of({"mv", at("Chen Consulting/xr/only.txt"), at("Baker Family Trust/xr/")});

  const auto same = item_named("baker", "same.txt");
  ASSERT_TRUE(same) << "mv replaced the file it landed on, as it asked";
  EXPECT_EQ(same->sha256, tq::base::sha256_hex("chen's"));
  EXPECT_FALSE(drive_->item("c1"));
  EXPECT_FALSE(drive_->item("c2"));
  EXPECT_TRUE(item_named("baker", "only.txt"));
  EXPECT_EQ(ls("Chen Consulting/xr"), (std::vector<std::string>{}));
  EXPECT_EQ(ls("Baker Family Trust/xr"), (std::vector<std::string>{"only.txt", "other.txt", "same.txt"}));
  EXPECT_EQ(output_of({"cat", at("Baker Family Trust/xr/same.txt")}), "chen's");
  EXPECT_EQ(output_of({"cat", at("Baker Family Trust/xr/only.txt")}), "only chen's");
}

TEST_F(MountMoveTest, AMoveTheServiceDoesNotTakeLeavesTheFileItWouldReplace) {
  ready();
  firm_.always("POST", "/v1/documents/b2/move", tq::testing::Reply::json(503, "{}"));
  firm_.always("PATCH", "/v1/documents/b2", tq::testing::Reply::json(503, "{}"));
  drive_->add_item(folder("baker-old", "baker", "old"));
  add_document("b3", "baker", "same.txt", "older", "baker-old");
  signal_working_set();
  ASSERT_TRUE(eventually([this] { return ls("Baker Family Trust/old") == std::vector<std::string>{"same.txt"}; }));
  const std::vector<std::vector<std::string>> moves{
      {at("Baker Family Trust/xr/other.txt"), at("Baker Family Trust/xr/same.txt")},
      {at("Baker Family Trust/xr/other.txt"), at("Baker Family Trust/old/same.txt")},
  };
  for (const auto& move : moves) {
    SCOPED_TRACE(move.back());
    const auto outcome = run({"mv", "-T", move.front(), move.back()});

    EXPECT_NE(outcome.status(), 0);
    EXPECT_NE(outcome.status(), 124) << "answered, not hung";
  }

  EXPECT_TRUE(drive_->item("b1"));
  EXPECT_TRUE(drive_->item("b3"));
  EXPECT_EQ(drive_->item("b2")->parent_id, "baker-xr");
  EXPECT_EQ(output_of({"cat", at("Baker Family Trust/xr/same.txt")}), "baker's");
  EXPECT_EQ(output_of({"cat", at("Baker Family Trust/old/same.txt")}), "older");
  EXPECT_EQ(output_of({"cat", at("Baker Family Trust/xr/other.txt")}), "baker's other");
}

TEST_F(MountMoveTest, AFileRefusedAtTheTopOfAClientsFolderIsSentOnceMovedIntoOneOfItsFolders) {
  // As a program's close returns before a new file is offered, the refusal comes after it.
  creation_hold_ = std::chrono::milliseconds(200);
  ready();
  output_of({"cp", outside_file("top.txt", "at the top"), at("Baker Family Trust/top.txt")});
  ASSERT_TRUE(eventually([this] { return kept_with("top of a client's folder").size() == 1; }));

  // What the refusal tells the user to do.
  output_of({"mv", at("Baker Family Trust/top.txt"), at("Baker Family Trust/xr/")});

  EXPECT_TRUE(eventually([this] {
    const auto sent = item_named("baker", "top.txt");
    return sent && sent->parent_id == "baker-xr" && sent->sha256 == tq::base::sha256_hex("at the top");
  }));
  remount();
  EXPECT_EQ(ls("Baker Family Trust"), (std::vector<std::string>{"xr"}));
  EXPECT_EQ(ls("Baker Family Trust/xr"), (std::vector<std::string>{"other.txt", "same.txt", "top.txt"}));
  EXPECT_EQ(output_of({"cat", at("Baker Family Trust/xr/top.txt")}), "at the top");
}

}  // namespace
}  // namespace zarvel::drive

// Files the service has not taken yet meet what colleagues do meanwhile: a version saved, a
// document moved out of sight or trashed, a document given the file's name. The colleague's
// change stands; the user's bytes land where the document went, or are kept aside, and no
// record is left waiting for a send that will never come.

#include <gtest/gtest.h>
#include <tq/testing/child_program.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/mount_pending_fixture.hpp"
#include "support/stalled_route.hpp"
#include "tq/base/sha256.hpp"

namespace zarvel::drive {
namespace {

using testing::MountPendingTest;

TEST_F(MountPendingTest, ASaveCutByAKillMeetsAVersionSavedMeanwhileAsAConflictAndIsKeptAside) {
  // A kill: the host waits for no send as it goes.
  unmount_wait_ = std::chrono::milliseconds(0);
  mount_smith_with_q1();
  // The completion of the save stays under way until the test lets it arrive.
  testing::StalledRoute completion;
  firm_.refuse_when([wait = completion.holder()](const tq::testing::RecordedRequest& request) {
    if (request.method == "POST" && request.path().ends_with("/complete")) wait();
    return std::optional<tq::testing::Reply>();
  });
  tq::testing::RunningChild save({.program = "timeout",
                                  .arguments = {"--kill-after=5", "30", "cp", outside_file("mine", "mine"),
                                                at("Smith/Tax/Q1.pdf")},
                                  .error_file = scratch_.file("save-err")});
  ASSERT_TRUE(eventually([&] { return !firm_.requests_for("POST", "/v1/documents/uploads/up-1/complete").empty(); }));
  remount();
  save.wait();

  drive_->set_content("d1", "theirs");
  drive_->replace_content("d1", 6, tq::base::sha256_hex("theirs"));
  completion.release();

  EXPECT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{"mine"}; }, landing))
      << "the user's bytes are kept aside";
  EXPECT_TRUE(on_the_service("Q1.pdf", "theirs")) << "the colleague's version stays";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "theirs");
  EXPECT_TRUE(eventually([&] { return kept_records() == 1 && upload_sessions() == 0; }))
      << "nothing else is left to send";
}

TEST_F(MountPendingTest, ASaveOfADocumentAColleagueTakesOutOfSightEndsItsRecord) {
  const auto moved = [&](const std::string& id) { drive_->move_item(id, "f2"); };
  const auto trashed = [&](const std::string& id) { drive_->trash_item(id); };
  struct Case {
    std::string what;
    std::string id;
    std::string name;
    // The colleague's change meets the save in flight; else while it waits to be sent again,
    // with the document open in a program.
    bool in_flight;
    std::function<void(const std::string&)> take_out_of_sight;
    // Kept aside, rather than landed on the document where it went.
    bool kept_aside;
  };
  const std::vector<Case> cases{
      {"moved to a folder the mount does not show, while its save is in flight", "d2", "A.pdf", true, moved, false},
      {"moved to a folder the mount does not show, while its save waits", "d3", "B.pdf", false, moved, false},
      {"trashed while its save is in flight", "d4", "C.pdf", true, trashed, true},
  };
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Archive"));
  for (const auto& c : cases) add_document(c.id, "smith", c.name, "theirs", "f1");
  mount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = "Smith/Tax/" + c.name;
    const auto mine = "mine " + c.name;
    const auto out_of_sight = [&] {
      c.take_out_of_sight(c.id);
      EXPECT_TRUE(eventually([&] { return !shown_in("Smith/Tax", c.name); })) << "out of sight";
    };
    std::optional<HeldOpen> reader;
    if (c.in_flight) {
      testing::StalledRoute bytes;
      std::atomic<bool> arrived = false;
      documents_.on_file_bytes([&arrived, wait = bytes.holder()](std::string_view, std::uint64_t) {
        arrived = true;
        wait();
      });
      tq::testing::RunningChild save({.program = "timeout",
                                      .arguments = {"--kill-after=5", "30", "cp", outside_file(c.name, mine), at(path)},
                                      .error_file = scratch_.file("save-err-" + c.name)});
      ASSERT_TRUE(eventually([&] { return arrived.load(); }));
      out_of_sight();
      bytes.release();
      save.wait();
      documents_.on_file_bytes({});
    } else {
      const auto versions = "/v1/documents/" + c.id + "/content-versions";
      firm_.always("POST", versions, tq::testing::Reply::json(503, "{}"));
      reader = hold_reading(path);
      EXPECT_FALSE(run({"cp", outside_file(c.name, mine), at(path)}).succeeded());
      out_of_sight();
      firm_.unscript("POST", versions);
    }

    if (c.kept_aside) {
      EXPECT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{mine}; }, landing));
    } else {
      EXPECT_TRUE(eventually([&] {
        const auto item = drive_->item(c.id);
        return item && item->parent_id == "f2" && item->sha256 == tq::base::sha256_hex(mine);
      }, landing)) << "landed where the document went";
    }
    EXPECT_TRUE(eventually([&] { return kept_records() == kept_with("refusal").size(); }, landing))
        << "no record is left waiting";
    if (reader) let_go(*reader);
  }
}

// The program holding the file open writes and closes after the document went out of sight:
// what it wrote is the document's next version, wherever a colleague put it. Once the user
// removed it here, it goes nowhere, as on any local file system.
TEST_F(MountPendingTest, BytesWrittenToAnOpenFileLandWhereAColleagueMovedItsDocumentAndNowhereOnceRemovedHere) {
  const auto moved = [&](const std::string& id, const std::string&) {
    drive_->move_item(id, "f2");
    signal_working_set();
  };
  const auto removed = [&](const std::string&, const std::string& path) {
    ASSERT_TRUE(run({"rm", at(path)}).succeeded());
  };
  struct Case {
    std::string how;
    std::string id;
    std::string name;
    // Opens the file ($1) on descriptor 3.
    std::string opening;
    std::function<void(const std::string&, const std::string&)> take_out_of_sight;
    bool lands;
  };
  const std::vector<Case> cases{
      {"opened for writing, emptied, and moved by a colleague", "d1", "Q1.pdf", "exec 3>\"$1\"", moved, true},
      {"opened for reading and writing, unchanged until a colleague moved it", "d2", "Q2.pdf", "exec 3<>\"$1\"", moved,
       true},
      {"opened for reading and writing, unchanged until removed here", "d3", "Q3.pdf", "exec 3<>\"$1\"", removed,
       false},
  };
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Archive"));
  for (const auto& c : cases) add_document(c.id, "smith", c.name, "abc", "f1");
  mount(testing::never_on_its_own);
  ASSERT_NO_FATAL_FAILURE(take_the_anchor());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto path = "Smith/Tax/" + c.name;
    const auto mine = "mine, longer than theirs " + c.id;
    auto writer = hold(c.opening, path, mine, "exec 1>&3 && printf %s \"$2\"");

    c.take_out_of_sight(c.id, path);
    EXPECT_TRUE(eventually([&] { return !shown_in("Smith/Tax", c.name); })) << "out of sight";
    let_go(writer);

    if (c.lands) {
      EXPECT_TRUE(eventually([&] {
        const auto item = drive_->item(c.id);
        return item && item->parent_id == "f2" && item->sha256 == tq::base::sha256_hex(mine);
      }, landing)) << "landed where the document went";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      EXPECT_FALSE(drive_->item(c.id)) << "stays deleted";
    }
    EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing)) << "no record is left waiting";
  }
  EXPECT_EQ(output_of({"cat", at("Smith/Archive/Q2.pdf")}), "mine, longer than theirs d2");
}

// The trash reaches the mount in a page read while a rename here landed: the pass leaves the
// document alone, and the fresh look after it must take it out of sight all the same.
TEST_F(MountPendingTest, ASaveWaitingForADocumentTrashedInAPassThatMetARenameHereEndsItsRecord) {
  smith_with_tax_folder();
  add_document("d2", "smith", "A.pdf", "theirs", "f1");
  mount(testing::never_on_its_own);
  ASSERT_EQ(ls("Smith/Tax"), std::vector<std::string>{"A.pdf"});
  ASSERT_NO_FATAL_FAILURE(take_the_anchor());
  const std::string versions = "/v1/documents/d2/content-versions";
  firm_.always("POST", versions, tq::testing::Reply::json(503, "{}"));
  EXPECT_FALSE(run({"cp", outside_file("mine", "mine"), at("Smith/Tax/A.pdf")}).succeeded());
  ASSERT_EQ(kept_records(), 1u) << "the save waits";

  testing::StalledRoute page;
  ASSERT_NO_FATAL_FAILURE(hold_the_next_page(page));
  ASSERT_TRUE(run({"mv", at("Smith/Tax/A.pdf"), at("Smith/Tax/A here.pdf")}).succeeded());
  drive_->trash_item("d2");
  page.release();
  firm_.unscript("POST", versions);

  EXPECT_TRUE(eventually([&] { return ls("Smith/Tax").empty(); })) << "out of sight";
  EXPECT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{"mine"}; }, landing));
  EXPECT_TRUE(eventually([&] { return kept_records() == 1; }, landing)) << "no record is left waiting";
}

TEST_F(MountPendingTest, AnUnsentSaveReadBackShowsWhereAColleagueMovedItsDocumentAndTheNextSaveLands) {
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Archive"));
  add_document("d1", "smith", "Q1.pdf", "theirs", "f1");
  mount();
  uploads_refused(503);
  EXPECT_FALSE(run({"cp", outside_file("first", "first save"), at("Smith/Tax/Q1.pdf")}).succeeded());
  drive_->move_item("d1", "f2");
  remount();

  // Only the folder the document went to is listed before the next save.
  EXPECT_EQ(output_of({"cat", at("Smith/Archive/Q1.pdf")}), "first save") << "the unsent save shows there";
  EXPECT_FALSE(run({"cp", outside_file("second", "second save"), at("Smith/Archive/Q1.pdf")}).succeeded());
  EXPECT_EQ(ls("Smith/Tax"), std::vector<std::string>{});
  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "second save"); }, landing)) << "the last save lands";
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing)) << "no record is left waiting";
  EXPECT_EQ(output_of({"cat", at("Smith/Archive/Q1.pdf")}), "second save");
}

TEST_F(MountPendingTest, AFileRefusedForGoodLeavesItsNameToTheDocumentAColleagueGivesIt) {
  struct Case {
    std::string how;
    std::string name;
    std::function<void()> give_the_name;
    std::vector<std::string> shown;
    std::string bytes_shown;
  };
  const std::vector<Case> cases{
      {"a document of the folder renamed", "W3.pdf", [&] { drive_->rename_item("d1", "W3.pdf"); }, {"W3.pdf"}, "abc"},
      {"a document moved in from another folder", "W4.pdf", [&] { drive_->move_item("d2", "f1"); },
       {"W3.pdf", "W4.pdf"}, "def"},
  };
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Letters"));
  add_document("d1", "smith", "Q1.pdf", "abc", "f1");
  add_document("d2", "smith", "W4.pdf", "def", "f2");
  mount();
  ASSERT_EQ(ls("Smith/Letters"), std::vector<std::string>{"W4.pdf"});
  uploads_refused(422);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto path = "Smith/Tax/" + c.name;
    const auto refused = "refused " + c.name;
    EXPECT_FALSE(run({"cp", outside_file(c.name, refused), at(path)}).succeeded());
    ASSERT_TRUE(shown_in("Smith/Tax", c.name)) << "kept where the user made it";

    c.give_the_name();

    EXPECT_TRUE(eventually([&] { return run({"cat", at(path)}).out == c.bytes_shown; }))
        << "the document shows under the name";
    EXPECT_EQ(ls("Smith/Tax"), c.shown);
    const auto kept = kept_with("refusal");
    EXPECT_NE(std::find(kept.begin(), kept.end(), refused), kept.end()) << "the user's bytes stay kept aside";
  }
  EXPECT_EQ(ls("Smith/Letters"), std::vector<std::string>{}) << "not shown at its old place";
}

// A colleague gives a document the name of a file made here that the service has not taken
// yet: the document leaves the name it had here, so that a new file made under that name is a
// new document rather than the colleague's next version, and it shows again where the
// colleague put it once the file made here is sent.
TEST_F(MountPendingTest, ADocumentAColleagueGivesTheNameOfAnUnsentFileLeavesItsOldName) {
  struct Case {
    std::string how;
    std::string id;
    std::string old_name;  // in Smith/Tax
    // The file made here whose name the document is given, and its client's folder.
    std::string unsent;
    std::string folder;
    std::function<void()> give_the_name;
  };
  const std::vector<Case> cases{
      {"moved to another client under its name", "d1", "Q1.pdf", "Jones/Docs/Q1.pdf", "Jones/Docs",
       [&] { drive_->move_to_client("d1", "jones", "f3"); }},
      {"renamed in its folder", "d2", "Q2.pdf", "Smith/Tax/W2.pdf", "Smith/Tax",
       [&] { drive_->rename_item("d2", "W2.pdf"); }},
  };
  smith_with_tax_folder();
  drive_->add_client({.id = "jones", .name = "Jones"});
  drive_->add_item(folder("f3", "jones", "Docs"));
  add_document("d1", "smith", "Q1.pdf", "theirs d1", "f1");
  add_document("d2", "smith", "Q2.pdf", "theirs d2", "f1");
  mount();
  ASSERT_EQ(ls("Jones/Docs"), std::vector<std::string>{});
  // Whether the folder shows `bytes` under some name: the service may name the file made here
  // apart from the document.
  const auto shown_with = [&](const std::string& in_folder, const std::string& bytes) {
    const auto names = ls(in_folder);
    return std::ranges::any_of(names,
                               [&](const auto& name) { return run({"cat", at(in_folder + "/" + name)}).out == bytes; });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto old_path = at("Smith/Tax/" + c.old_name);
    const auto unsent = "unsent " + c.id;
    const auto made_later = "new " + c.id;
    uploads_refused(503);
    EXPECT_FALSE(run({"cp", outside_file(unsent, unsent), at(c.unsent)}).succeeded());

    c.give_the_name();

    EXPECT_TRUE(eventually([&] { return !shown_in("Smith/Tax", c.old_name); })) << "the document leaves its old name";
    EXPECT_FALSE(run({"cp", outside_file(made_later, made_later), old_path}).succeeded());
    service_is_back();

    EXPECT_TRUE(eventually([&] { return on_the_service(c.old_name, made_later); }, landing))
        << "the file made under the old name is a new document";
    EXPECT_EQ(drive_->item(c.id)->sha256, tq::base::sha256_hex("theirs " + c.id)) << "the colleague's bytes stay";
    EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing));
    EXPECT_EQ(output_of({"cat", old_path}), made_later);
    EXPECT_TRUE(eventually([&] { return shown_with(c.folder, unsent) && shown_with(c.folder, "theirs " + c.id); }))
        << "the file made here and the document both show in the folder";
  }
}

}  // namespace
}  // namespace zarvel::drive

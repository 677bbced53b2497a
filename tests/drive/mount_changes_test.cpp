// Changes made at the service arriving in the mounted Drive: on the app's signal, or at the
// host's interval.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

class MountChangesTest : public testing::MountFixture {
 protected:
  void ready(std::chrono::milliseconds change_interval) {
    two_clients();
    drive_->replace_content("d1", 3, tq::base::sha256_hex("abc"));
    drive_->set_content("d1", "abc");
    drive_->add_item(folder("f2", "smith", "Old"));
    mount(change_interval);
    ASSERT_EQ(ls("Smith"), (std::vector<std::string>{"Old", "Tax"}));
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  // A rename, a new document, a trashed folder and a new client at the service.
  void change_at_the_service() {
    drive_->rename_item("d1", "Q1 final.pdf");
    add_document("d9", "smith", "Q2.pdf", "new", "f1");
    drive_->trash_item("f2");
    drive_->add_client({.id = "brown", .name = "Brown"});
  }

  bool changes_arrived() {
    return ls("Smith/Tax") == std::vector<std::string>{"Q1 final.pdf", "Q2.pdf"} &&
           ls("Smith") == std::vector<std::string>{"Tax"} && ls("") == std::vector<std::string>{"Brown", "Jones", "Smith"};
  }


  bool shows(const std::string& folder, const std::string& name) {
    return std::ranges::count(ls(folder), name) == 1;
  }
};

TEST_F(MountChangesTest, AServiceChangeAppearsWhenTheAppSignalsTheDomain) {
  ready(testing::never_on_its_own);
  // The kernel looks the old names up, and may keep them.
  for (const auto* known : {"Smith/Tax/Q1.pdf", "Smith/Old"}) ASSERT_TRUE(run({"stat", at(known)}).succeeded());

  change_at_the_service();

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"})) << "nothing new before the signal";
  EXPECT_EQ(ls("Smith"), (std::vector<std::string>{"Old", "Tax"}));

  signal_working_set();

  EXPECT_TRUE(eventually([this] { return changes_arrived(); }));
  // The kernel was told: the old names are gone, not served from its cache.
  for (const auto* gone : {"Smith/Tax/Q1.pdf", "Smith/Old"}) {
    const auto outcome = run({"stat", at(gone)});
    EXPECT_NE(outcome.err.find("No such file or directory"), std::string::npos) << gone << ": " << outcome.err;
  }
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q2.pdf")}), "new");
}

TEST_F(MountChangesTest, AServiceChangeAppearsAtTheIntervalWithoutASignal) {
  ready(std::chrono::milliseconds(200));

  change_at_the_service();

  EXPECT_TRUE(eventually([this] { return changes_arrived(); }));
}

TEST_F(MountChangesTest, AChangedDocumentIsFetchedAgain) {
  ready(testing::never_on_its_own);
  ASSERT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");

  drive_->replace_content("d1", 5, tq::base::sha256_hex("abcde"));
  drive_->set_content("d1", "abcde");
  signal_working_set();

  EXPECT_TRUE(eventually([this] { return output_of({"stat", "--format=%s", at("Smith/Tax/Q1.pdf")}) == "5\n"; }));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abcde");
  EXPECT_EQ(downloads_of("d1"), 2u);
}

// A pass leaves alone what an edit here changed while its page was read; the page may still
// hold a colleague's newer version, which no later page brings again.
TEST_F(MountChangesTest, AColleaguesVersionInAPassThatMetARenameHereShowsAfterIt) {
  mount_smith_with_q1(testing::never_on_its_own);
  ASSERT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  ASSERT_NO_FATAL_FAILURE(take_the_anchor());
  testing::StalledRoute page;
  ASSERT_NO_FATAL_FAILURE(hold_the_next_page(page));

  ASSERT_TRUE(run({"mv", at("Smith/Tax/Q1.pdf"), at("Smith/Tax/Q1 final.pdf")}).succeeded());
  drive_->replace_content("d1", 5, tq::base::sha256_hex("abcde"));
  drive_->set_content("d1", "abcde");
  page.release();

  EXPECT_TRUE(eventually([this] { return output_of({"cat", at("Smith/Tax/Q1 final.pdf")}) == "abcde"; }));
  // Once a later pass has brought something else in, the folder still shows the same.
  add_document("d2", "smith", "Q2.pdf", "q2", "f1");
  signal_working_set();
  EXPECT_TRUE(eventually([this] { return ls("Smith/Tax") == std::vector<std::string>{"Q1 final.pdf", "Q2.pdf"}; }));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1 final.pdf")}), "abcde");
}

// The same race with a colleague's rename, move or trash: the page tells it of a document an
// edit here has just changed, and it stands once the pass is over.
TEST_F(MountChangesTest, AColleaguesRenameMoveOrTrashInAPassThatMetAnEditHereShowsAfterIt) {
  const auto trash = [&](const std::string& id) { drive_->trash_item(id); };
  const auto rename = [&](const std::string& id) { drive_->rename_item(id, "Theirs " + id + ".pdf"); };
  const auto move = [&](const std::string& id) { drive_->move_item(id, "f2"); };
  struct Case {
    std::string what;
    std::string id;
    std::string name;
    // The edit here: a rename to this name; else a save of other bytes.
    std::optional<std::string> renamed_here;
    std::function<void(const std::string&)> colleague_does;
    // Folder and name the document shows under in Smith afterwards; none once trashed.
    std::optional<std::pair<std::string, std::string>> shown_at;
  };
  const std::vector<Case> cases{
      {"trashed after a rename here", "d1", "A.pdf", "A here.pdf", trash, std::nullopt},
      {"renamed after a rename here", "d2", "B.pdf", "B here.pdf", rename, {{"Tax", "Theirs d2.pdf"}}},
      {"moved to another folder after a rename here", "d3", "C.pdf", "C here.pdf", move, {{"Letters", "C here.pdf"}}},
      {"trashed after a save here", "d4", "D.pdf", std::nullopt, trash, std::nullopt},
      {"renamed after a save here", "d5", "E.pdf", std::nullopt, rename, {{"Tax", "Theirs d5.pdf"}}},
      {"moved to another folder after a save here", "d6", "F.pdf", std::nullopt, move, {{"Letters", "F.pdf"}}},
  };
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Letters"));
  for (const auto& c : cases) add_document(c.id, "smith", c.name, "theirs", "f1");
  mount(testing::never_on_its_own);
  ASSERT_EQ(ls("Smith/Letters"), std::vector<std::string>{});
  ASSERT_NO_FATAL_FAILURE(take_the_anchor());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name_here = c.renamed_here.value_or(c.name);
    const auto bytes = c.renamed_here ? "theirs" : "mine " + c.name;
    testing::StalledRoute page;
    ASSERT_NO_FATAL_FAILURE(hold_the_next_page(page));
    if (c.renamed_here) {
      ASSERT_TRUE(run({"mv", at("Smith/Tax/" + c.name), at("Smith/Tax/" + name_here)}).succeeded());
    } else {
      ASSERT_TRUE(run({"cp", outside_file(c.name, bytes), at("Smith/Tax/" + c.name)}).succeeded());
    }
    c.colleague_does(c.id);
    page.release();

    EXPECT_TRUE(eventually([&] { return !shows("Smith/Tax", name_here); })) << "gone from where the edit left it";
    if (c.shown_at) {
      const auto& [folder, name] = *c.shown_at;
      EXPECT_TRUE(eventually([&] { return shows("Smith/" + folder, name); })) << "shown where the colleague put it";
      EXPECT_EQ(output_of({"cat", at("Smith/" + folder + "/" + name)}), bytes);
    }
  }
}

// The service makes a move to another folder under another name in two steps, the move and
// then the rename; a pass that reads the document between them sees it in its new folder under
// its old name, which the Drive may give it over the document there (of two documents under
// one name, the one it came to know first keeps the name). A colleague's rename in that folder
// meanwhile shows once the names settle.
TEST_F(MountChangesTest, APassBetweenTheStepsOfAMoveLeavesTheNameItPassesThroughToItsHolder) {
  mount_smith_with_q1_in_two_folders("Letters", "in tax", "in letters");
  add_document("d3", "smith", "Memo.pdf", "memo", "f2");
  ASSERT_EQ(ls("Smith/Tax"), std::vector<std::string>{"Q1.pdf"});
  ASSERT_NO_FATAL_FAILURE(take_the_anchor());
  ASSERT_EQ(ls("Smith/Letters"), (std::vector<std::string>{"Memo.pdf", "Q1.pdf"}));
  testing::StalledRoute rename;
  const auto renaming = std::make_shared<std::atomic<bool>>(false);
  firm_.refuse_when([renaming, hold = rename.holder()](const tq::testing::RecordedRequest& request) {
    if (request.method == "PATCH" && request.path() == "/v1/documents/d1") {
      *renaming = true;
      hold();
    }
    return std::optional<tq::testing::Reply>();
  });

  tq::testing::RunningChild move({.program = "mv",
                                  .arguments = {at("Smith/Tax/Q1.pdf"), at("Smith/Letters/Q2.pdf")},
                                  .error_file = scratch_.file("mv-err")});
  ASSERT_TRUE(eventually([&] { return renaming->load(); })) << "moved, and the rename is on its way";
  // A pass reads the changes while the rename waits: it brings a new client in with them.
  drive_->add_client({.id = "jones", .name = "Jones"});
  drive_->rename_item("d3", "Theirs.pdf");
  signal_working_set();
  ASSERT_TRUE(eventually([this] { return ls("") == std::vector<std::string>{"Brown", "Jones", "Smith"}; }));
  rename.release();
  const auto moved = move.wait();
  ASSERT_TRUE(moved.succeeded()) << moved.err;

  EXPECT_EQ(output_of({"cat", at("Smith/Letters/Q1.pdf")}), "in letters");
  EXPECT_EQ(output_of({"cat", at("Smith/Letters/Q2.pdf")}), "in tax");
  signal_working_set();
  EXPECT_TRUE(eventually([this] {
    return ls("Smith/Letters") == std::vector<std::string>{"Q1.pdf", "Q2.pdf", "Theirs.pdf"};
  })) << ::testing::PrintToString(ls("Smith/Letters"));
}

}  // namespace
}  // namespace zarvel::drive

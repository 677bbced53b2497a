// Documents a rename over them replaced in the mounted Drive: rename() answers at once, and
// the service deletes the replaced version only once its replacement is there. A replacement
// refused for good shows the replaced document again and keeps the user's bytes aside, unless
// another file the user put under its name since, or the replacement renamed away, lands and
// replaces it in turn; a colleague's
// newer version is never deleted, and keeps its name against a new file of the user's; what
// the user does to the replacement later stands after a remount, and a colleague's rename of it
// shows once the document is deleted.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/held_upload.hpp"
#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

using tq::testing::Reply;

class MountReplacedDocumentsTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1) and Tax/Q2.pdf (d2).
  void ready() {
    smith_with_tax_folder();
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    add_document("d2", "smith", "Q2.pdf", "def", "f1");
    mount();
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  }

  // New documents and new versions are refused with `status` until `service_is_back`.
  void uploads_refused(int status) {
    for (const auto& path : upload_routes) {
      firm_.unscript("POST", path);
      firm_.always("POST", path, Reply::json(status, "{}"));
    }
  }
  void service_is_back() {
    for (const auto& path : upload_routes) firm_.unscript("POST", path);
  }
  std::size_t creations_asked() const { return firm_.requests_for("POST", "/v1/documents/uploads").size(); }
  // Waits until the service refused one more creation than `before`.
  void creation_refused_after(std::size_t before) {
    ASSERT_TRUE(eventually([&] { return creations_asked() > before; })) << "the creation was offered";
  }

  // Q1.pdf replaced by a new file whose creation the service refused for a while: d1 is owed a
  // deletion that waits for that file.
  void replace_q1_by_an_unsent_file() {
    uploads_refused(503);
    const auto offered = creations_asked();
    run({"cp", outside_file("New.pdf", "new bytes"), at("Smith/Tax/New.pdf")});
    ASSERT_NO_FATAL_FAILURE(creation_refused_after(offered));
    output_of({"mv", at("Smith/Tax/New.pdf"), at("Smith/Tax/Q1.pdf")});
  }

  // Jones: Docs/Lease.pdf (d3), saved over through a temporary name while new documents are
  // refused, then moved over Smith's Tax/Q2.pdf: the service makes that move only by copying,
  // and the copy, once there, replaces d2, d3 and what the first creation made in Jones.
  void move_a_save_over_a_document_of_another_client() {
    drive_->add_client({.id = "jones", .name = "Jones"});
    drive_->add_item(folder("f3", "jones", "Docs"));
    add_document("d3", "jones", "Lease.pdf", "ghi", "f3");
    ready();
    ASSERT_EQ(ls("Jones/Docs"), std::vector<std::string>{"Lease.pdf"});
    uploads_refused(503);
    const auto before = creations_asked();
    output_of({"sh", "-c", "printf mine > '" + at("Jones/Docs/.Lease.pdf.t") + "'"});
    ASSERT_NO_FATAL_FAILURE(creation_refused_after(before));

    output_of({"mv", at("Jones/Docs/.Lease.pdf.t"), at("Jones/Docs/Lease.pdf")});
    output_of({"mv", at("Jones/Docs/Lease.pdf"), at("Smith/Tax/Q2.pdf")});
    service_is_back();
  }

  // Q2.pdf renamed over Q1.pdf, whose deletion the service refuses until the test unscripts it.
  void replace_q1_by_q2_while_its_deletion_is_refused() {
    // A 503 without Retry-After comes back to the host at once, so the deletion offered again is
    // the host's own, after its look at the version; a 429 would be retried inside the send loop,
    // blind to a colleague's version, for as long as its budget lasts.
    firm_.always("DELETE", "/v1/documents/d1", Reply::json(503, "{}"));
    output_of({"mv", at("Smith/Tax/Q2.pdf"), at("Smith/Tax/Q1.pdf")});
    ASSERT_TRUE(eventually([&] { return !firm_.requests_for("DELETE", "/v1/documents/d1").empty(); }));
  }

  // Whether a change pass began and ended after this call.
  bool a_change_pass_ran() {
    const auto passes = firm_.requests_for("GET", "/v1/drive/changes").size();
    return eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > passes + 1; });
  }

  // What the files of Smith/Tax hold, sorted.
  std::vector<std::string> bytes_in_tax() {
    std::vector<std::string> held;
    for (const auto& name : ls("Smith/Tax")) held.push_back(output_of({"cat", at("Smith/Tax/" + name)}));
    std::ranges::sort(held);
    return held;
  }

  static constexpr std::chrono::seconds landing{30};
  const std::vector<std::string> upload_routes{"/v1/documents/uploads", "/v1/documents/d1/content-versions",
                                               "/v1/documents/d2/content-versions"};
};

TEST_F(MountReplacedDocumentsTest, ADocumentRenamedOverStaysOnTheServiceUntilItsReplacementIsThere) {
  // As a program's close returns before a new file is offered, a refusal comes after it.
  creation_hold_ = std::chrono::milliseconds(200);
  ready();
  const struct {
    std::string what;
    std::string replaced_id;
    std::string replaced_name;
    std::string bytes;
    // Made the file, and renamed it over the document, while the service refuses uploads.
    std::function<void()> save;
  } cases[] = {
      {"a file refused for good at the top of the client's folder", "d1", "Q1.pdf", "at the top",
       [&] {
         output_of({"cp", outside_file("top.txt", "at the top"), at("Smith/top.txt")});
         ASSERT_TRUE(eventually([&] { return kept_with("top of a client's folder").size() == 1; }));
         uploads_refused(503);
         output_of({"mv", at("Smith/top.txt"), at("Smith/Tax/Q1.pdf")});
       }},
      {"a new file renamed over an unsent file that replaced the document", "d2", "Q2.pdf", "second",
       [&] {
         uploads_refused(503);
         const auto offered = creations_asked();
         output_of({"cp", outside_file("first.txt", "first"), at("Smith/Tax/first.txt")});
         creation_refused_after(offered);
         output_of({"mv", at("Smith/Tax/first.txt"), at("Smith/Tax/Q2.pdf")});
         const auto offered_again = creations_asked();
         output_of({"cp", outside_file("second.txt", "second"), at("Smith/Tax/second.txt")});
         creation_refused_after(offered_again);
         output_of({"mv", at("Smith/Tax/second.txt"), at("Smith/Tax/Q2.pdf")});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.save();
    const auto asked = creations_asked();
    creation_refused_after(asked);

    EXPECT_TRUE(drive_->item(c.replaced_id)) << "the replaced document stays until its replacement is there";
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.replaced_name)}), c.bytes);

    service_is_back();
    EXPECT_TRUE(eventually([&] { return on_the_service(c.replaced_name, c.bytes) && !drive_->item(c.replaced_id); },
                           landing));
  }
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
}

TEST_F(MountReplacedDocumentsTest, AColleaguesNewerVersionOfAReplacedDocumentIsNotDeleted) {
  ready();
  ASSERT_NO_FATAL_FAILURE(replace_q1_by_q2_while_its_deletion_is_refused());
  drive_->set_content("d1", "theirs");
  drive_->replace_content("d1", 6, tq::base::sha256_hex("theirs"));
  ASSERT_TRUE(a_change_pass_ran()) << "a change pass took the colleague's version";
  firm_.unscript("DELETE", "/v1/documents/d1");

  EXPECT_FALSE(eventually([&] { return !drive_->item("d1"); }, std::chrono::seconds(5)))
      << "the colleague's newer version stays on the service";
  EXPECT_TRUE(eventually([&] { return bytes_in_tax() == std::vector<std::string>{"def", "theirs"}; }))
      << "both documents show";
}

TEST_F(MountReplacedDocumentsTest, AReplacedDocumentAColleagueRenamedOrMovedIsNotDeleted) {
  drive_->add_client({.id = "jones", .name = "Jones"});
  drive_->add_item(folder("f3", "jones", "Docs"));
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Inbox"));
  const struct {
    std::string what;
    std::string id;
    std::string name;
    std::string by_id;
    std::string by_name;
    std::function<void()> change;
    // Where it shows once kept.
    std::string shown_at;
  } cases[] = {
      {"renamed", "d1", "A1.pdf", "d2", "A2.pdf", [&] { drive_->rename_item("d1", "A1 signed.pdf"); },
       "Smith/Tax/A1 signed.pdf"},
      {"moved to another folder", "d3", "B1.pdf", "d4", "B2.pdf", [&] { drive_->move_item("d3", "f2"); },
       "Smith/Inbox/B1.pdf"},
      {"filed under another client", "d5", "C1.pdf", "d6", "C2.pdf",
       [&] { drive_->move_to_client("d5", "jones", "f3"); }, "Jones/Docs/C1.pdf"},
  };
  for (const auto& c : cases) {
    add_document(c.id, "smith", c.name, "theirs " + c.id, "f1");
    add_document(c.by_id, "smith", c.by_name, "mine " + c.by_id, "f1");
  }
  mount();
  ASSERT_EQ(ls("Smith/Inbox"), std::vector<std::string>{});
  ASSERT_EQ(ls("Jones/Docs"), std::vector<std::string>{});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto deletion = "/v1/documents/" + c.id;
    firm_.always("DELETE", deletion, Reply::json(503, "{}"));
    output_of({"mv", at("Smith/Tax/" + c.by_name), at("Smith/Tax/" + c.name)});
    ASSERT_TRUE(eventually([&] { return !firm_.requests_for("DELETE", deletion).empty(); }));
    c.change();
    ASSERT_TRUE(a_change_pass_ran()) << "a change pass told of the colleague's change";
    firm_.unscript("DELETE", deletion);

    EXPECT_FALSE(eventually([&] { return !drive_->item(c.id); }, std::chrono::seconds(3)))
        << "the colleague's document stays on the service";
    EXPECT_TRUE(eventually([&] { return run({"cat", at(c.shown_at)}).out == "theirs " + c.id; }))
        << "it shows where the service has it";
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), "mine " + c.by_id);
  }
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"A1 signed.pdf", "A1.pdf", "B1.pdf", "C1.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), std::vector<std::string>{"B1.pdf"});
  EXPECT_EQ(ls("Jones/Docs"), std::vector<std::string>{"C1.pdf"});
}

TEST_F(MountReplacedDocumentsTest, ADocumentTheProviderNamesApartFromTheOneRenamedOverItIsStillDeleted) {
  ready();
  // Q1.pdf, the older, keeps its name beside Q2.pdf once renamed over it: the provider shows
  // the replaced Q2.pdf as "Q2 (2).pdf" while its deletion waits.
  firm_.always("DELETE", "/v1/documents/d2", Reply::json(503, "{}"));
  output_of({"mv", at("Smith/Tax/Q1.pdf"), at("Smith/Tax/Q2.pdf")});
  ASSERT_TRUE(eventually([&] { return !firm_.requests_for("DELETE", "/v1/documents/d2").empty(); }));
  ASSERT_TRUE(a_change_pass_ran());
  firm_.unscript("DELETE", "/v1/documents/d2");

  EXPECT_TRUE(eventually([&] { return !drive_->item("d2"); }, landing)) << "the version the user replaced is deleted";
  EXPECT_EQ(ls("Smith/Tax"), std::vector<std::string>{"Q2.pdf"});
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q2.pdf")}), "abc");
}

TEST_F(MountReplacedDocumentsTest, ADocumentWhoseDeletionIsRefusedForGoodShowsAgainAndIsNotAskedAgain) {
  smith_with_tax_folder();
  add_document("d1", "smith", "Q1.pdf", "abc", "f1");
  add_document("d2", "smith", "Q2.pdf", "def", "f1");
  add_document("d3", "smith", "W1.pdf", "uvw", "f1");
  add_document("d4", "smith", "W2.pdf", "xyz", "f1");
  mount();
  // Every deletion of a document is answered `refusal` while it is set.
  const auto refusal = std::make_shared<std::atomic<int>>(0);
  firm_.refuse_when([refusal](const tq::testing::RecordedRequest& request) -> std::optional<Reply> {
    if (refusal->load() == 0 || request.method != "DELETE" || request.path().starts_with("/v1/documents/folders/")) {
      return std::nullopt;
    }
    return Reply::problem(refusal->load(), "refused", "The service refuses to delete this document");
  });
  const struct {
    std::string what;
    int status;
    // The user's change, which owes the deletion of the document named `name`, holding `bytes`.
    std::function<void()> change;
    std::string name;
    std::string bytes;
  } cases[] = {
      {"a document renamed over", 403, [&] { output_of({"mv", at("Smith/Tax/Q2.pdf"), at("Smith/Tax/Q1.pdf")}); },
       "Q1.pdf", "abc"},
      {"a document renamed over", 422, [&] { output_of({"mv", at("Smith/Tax/W2.pdf"), at("Smith/Tax/W1.pdf")}); },
       "W1.pdf", "uvw"},
      {"what the creation of a file removed while it was sent made", 403,
       [&] {
         testing::HeldUpload held(documents_, "New.pdf");
         tq::testing::RunningChild copy(tq::testing::ChildProgram{
             .program = "cp", .arguments = {outside_file("New.pdf", "new"), at("Smith/Tax/New.pdf")}});
         ASSERT_TRUE(held.arrived());
         output_of({"rm", at("Smith/Tax/New.pdf")});
         held.release();
         copy.wait();
       },
       "New.pdf", "new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what + ", " + std::to_string(c.status));
    refusal->store(c.status);
    ::testing::internal::CaptureStderr();
    const auto asked = deletions_asked();
    c.change();
    ASSERT_TRUE(eventually([&] { return deletions_asked() > asked; }, landing)) << "the deletion is asked for";

    EXPECT_TRUE(eventually([&] { return run({"cat", at("Smith/Tax/" + c.name)}).out == c.bytes; }))
        << "the document shows again";
    EXPECT_FALSE(eventually([&] { return deletions_asked() > asked + 1; }, std::chrono::seconds(2)))
        << "the deletion is not asked for again";
    EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("the service refuses to delete it"));
  }
  refusal->store(0);
  output_of({"sh", "-c", "printf mine > \"$1\"", "sh", at("Smith/Tax/New.pdf")});
  EXPECT_TRUE(eventually([&] { return on_the_service("New.pdf", "mine"); }, landing))
      << "a file at the place of the removed one lands";
  remount();
  EXPECT_EQ(bytes_in_tax(), (std::vector<std::string>{"abc", "def", "mine", "uvw", "xyz"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W1.pdf")}), "uvw");
  EXPECT_TRUE(drive_->item("d1") && drive_->item("d3"));
}

// A save through a temporary name over a document renamed beside a colleague's of that name:
// once the renamed document is deleted, the service names the save apart from the colleague's,
// and the folder shows both. The pass that tells of the new names may have been read before or
// after the host took the save's name from the deleted document: each play plays it once more.
TEST_F(MountReplacedDocumentsTest, ASaveBesideAColleaguesDocumentOfItsNameShowsOnceTheDocumentItReplacedIsDeleted) {
  smith_with_tax_folder();
  constexpr int plays = 4;
  for (int play = 0; play < plays; ++play) {
    add_document("q" + std::to_string(play), "smith", "Q" + std::to_string(play) + ".pdf", "first", "f1");
  }
  mount();
  for (int play = 0; play < plays; ++play) {
    const auto n = std::to_string(play);
    SCOPED_TRACE("play " + n);
    const auto memo = "Memo" + n + ".pdf";
    refuse_deletions();
    output_of({"mv", at("Smith/Tax/Q" + n + ".pdf"), at("Smith/Tax/" + memo)});
    add_document("c" + n, "smith", memo, "theirs", "f1");
    ASSERT_TRUE(a_change_pass_ran()) << "a change pass told of the colleague's document";
    output_of({"sh", "-c", "cd \"$1\" && printf mine > .\"$2\".tmp && mv .\"$2\".tmp \"$2\"", "sh", at("Smith/Tax"),
               memo});
    EXPECT_FALSE(run({"rm", at("Smith/Tax/" + memo)}).succeeded()) << "the service refuses deletions for a while";
    firm_.refuse_when({});

    ASSERT_TRUE(eventually([&] { return !drive_->item("q" + n); }, landing)) << "the replaced document is deleted";
    const auto shown = [&] {
      std::vector<std::string> held;
      for (const auto& name : ls("Smith/Tax")) {
        if (name.starts_with("Memo" + n)) held.push_back(output_of({"cat", at("Smith/Tax/" + name)}));
      }
      std::ranges::sort(held);
      return held;
    };
    EXPECT_TRUE(eventually([&] { return shown() == std::vector<std::string>{"mine", "theirs"}; }))
        << "the folder shows the save beside the colleague's document";
  }
}

TEST_F(MountReplacedDocumentsTest, ANewFileUnderTheNameOfAReplacedDocumentAColleagueSavedShowsBesideIt) {
  ready();
  ASSERT_NO_FATAL_FAILURE(replace_q1_by_an_unsent_file());
  drive_->set_content("d1", "theirs");
  drive_->replace_content("d1", 6, tq::base::sha256_hex("theirs"));

  // The replacement leaves the name before it reaches the service, and a new file takes it.
  output_of({"mv", at("Smith/Tax/Q1.pdf"), at("Smith/Tax/Moved.pdf")});
  output_of({"sh", "-c", "printf mine > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")});
  service_is_back();

  // The new file and the moved replacement land in either order: the deletion waits for the
  // file that has the name now.
  const std::vector<std::string> beside{"Moved.pdf", "Q1 (2).pdf", "Q1.pdf", "Q2.pdf"};
  EXPECT_TRUE(eventually([&] { return ls("Smith/Tax") == beside; }, landing)) << "the new file shows beside, numbered";
  EXPECT_TRUE(eventually([&] { return output_of({"cat", at("Smith/Tax/Q1.pdf")}) == "theirs"; }))
      << "the colleague's version keeps its name";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1 (2).pdf")}), "mine");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Moved.pdf")}), "new bytes");
  EXPECT_TRUE(drive_->item("d1")) << "the colleague's newer version is not deleted";
  EXPECT_TRUE(eventually([&] { return on_the_service("Moved.pdf", "new bytes"); }));
}

TEST_F(MountReplacedDocumentsTest, AReplacementRefusedForGoodShowsTheReplacedDocumentAgainAndKeepsItsBytesAside) {
  ready();
  ASSERT_NO_FATAL_FAILURE(replace_q1_by_an_unsent_file());
  uploads_refused(422);
  ASSERT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{"new bytes"}; }))
      << "the refused bytes are kept aside";
  remount();

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"})) << "the replaced document shows again";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  EXPECT_TRUE(drive_->item("d1"));
  EXPECT_EQ(kept_with("refusal"), std::vector<std::string>{"new bytes"});
}

TEST_F(MountReplacedDocumentsTest, AReplacementRenamedAwayAndRefusedForGoodLeavesTheNameToANewFileThere) {
  ready();
  // Once `refusing`, the replacements' creations, offered where they were made first, then
  // where they are now, are refused for good.
  auto refusing = std::make_shared<std::atomic<bool>>(false);
  firm_.refuse_when([refusing](const tq::testing::RecordedRequest& request) -> std::optional<Reply> {
    const auto names = [&](const std::string& name) { return request.body.find('"' + name + '"') != std::string::npos; };
    const bool replacement = names("New1.pdf") || names("Moved1.pdf") || names("New2.pdf") || names("Moved2.pdf");
    if (!refusing->load() || request.path() != "/v1/documents/uploads" || !replacement) return std::nullopt;
    return Reply::problem(422, "refused", "The service refuses this document");
  });
  const struct {
    std::string what;
    std::string id;
    std::string name;
    std::string n;
    // Puts a new file, "mine", under the name while the service refuses uploads.
    std::function<void(const std::string& path)> put;
  } cases[] = {
      {"a new file made there", "d1", "Q1.pdf", "1",
       [&](const std::string& path) { output_of({"sh", "-c", "printf mine > \"$1\"", "sh", path}); }},
      {"a new file moved there", "d2", "Q2.pdf", "2",
       [&](const std::string& path) {
         output_of({"sh", "-c", "printf mine > \"$1\"", "sh", at("Smith/Tax/Other.pdf")});
         output_of({"mv", at("Smith/Tax/Other.pdf"), path});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uploads_refused(503);
    refusing->store(false);
    const auto offered = creations_asked();
    run({"cp", outside_file("New.pdf", "replacement " + c.n), at("Smith/Tax/New" + c.n + ".pdf")});
    ASSERT_NO_FATAL_FAILURE(creation_refused_after(offered));
    output_of({"mv", at("Smith/Tax/New" + c.n + ".pdf"), at("Smith/Tax/" + c.name)});
    // The replacement leaves the name before it reaches the service, and a new file takes it;
    // then the replacement is refused for good.
    output_of({"mv", at("Smith/Tax/" + c.name), at("Smith/Tax/Moved" + c.n + ".pdf")});
    c.put(at("Smith/Tax/" + c.name));
    refusing->store(true);
    ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with("refusal"), "replacement " + c.n) == 1; },
                           landing));
    service_is_back();

    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, "mine") && !drive_->item(c.id); }, landing))
        << "the file under the name replaces the document in turn";
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), "mine");
  }
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Moved1.pdf", "Moved2.pdf", "Q1.pdf", "Q2.pdf"}));
}

TEST_F(MountReplacedDocumentsTest, AReplacementRenamedAwayThatLandsReplacesTheDocumentThoughTheNewFileThereIsRefused) {
  ready();
  // The new file put under the replaced name is refused for good; the replacement, offered
  // under other names, lands once the service is back.
  firm_.refuse_when([](const tq::testing::RecordedRequest& request) -> std::optional<Reply> {
    const bool under_the_name = request.body.find("\"Q1.pdf\"") != std::string::npos;
    if (request.path() != "/v1/documents/uploads" || !under_the_name) return std::nullopt;
    return Reply::problem(422, "refused", "The service refuses this document");
  });
  ASSERT_NO_FATAL_FAILURE(replace_q1_by_an_unsent_file());
  output_of({"mv", at("Smith/Tax/Q1.pdf"), at("Smith/Tax/Moved.pdf")});
  output_of({"sh", "-c", "printf mine > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")});
  ASSERT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{"mine"}; }, landing));
  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("Moved.pdf", "new bytes") && !drive_->item("d1"); }, landing))
      << "the user replaced the document, and the replacement landed";
  // The refused file stays where the user put it, its bytes kept aside.
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Moved.pdf", "Q1.pdf", "Q2.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "mine");
}

TEST_F(MountReplacedDocumentsTest, AReplacementRenamedAwayKeepsItsNewNameAfterARemount) {
  ready();
  // The replaced document's deletion waits the whole test.
  firm_.always("DELETE", "/v1/documents/d1", Reply::json(503, "{}"));
  output_of({"mv", at("Smith/Tax/Q2.pdf"), at("Smith/Tax/Q1.pdf")});
  output_of({"mv", at("Smith/Tax/Q1.pdf"), at("Smith/Tax/Renamed.pdf")});
  ASSERT_EQ(drive_->item("d2")->name, "Renamed.pdf");

  remount();

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Renamed.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Renamed.pdf")}), "def");
  const auto sent = documents_.receipts().size();
  output_of({"sh", "-c", "printf mine > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")});
  ASSERT_TRUE(eventually([&] { return documents_.receipts().size() > sent; }, landing));
  EXPECT_EQ(drive_->item("d2")->sha256, tq::base::sha256_hex("def")) << "a write to the old name is not the renamed one's";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Renamed.pdf")}), "def");
}

TEST_F(MountReplacedDocumentsTest, AColleaguesRenameOfAReplacementShowsOnceTheReplacedDocumentIsDeleted) {
  ready();
  // The replaced document's deletion waits until a change pass has told of the rename.
  ASSERT_NO_FATAL_FAILURE(replace_q1_by_q2_while_its_deletion_is_refused());
  drive_->rename_item("d2", "Theirs.pdf");
  ASSERT_TRUE(a_change_pass_ran()) << "a change pass told of the rename";
  firm_.unscript("DELETE", "/v1/documents/d1");

  ASSERT_TRUE(eventually([&] { return !drive_->item("d1"); }, landing));
  EXPECT_TRUE(eventually([&] { return ls("Smith/Tax") == std::vector<std::string>{"Theirs.pdf"}; }))
      << "the folder shows the name the service holds";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Theirs.pdf")}), "def");
}

TEST_F(MountReplacedDocumentsTest, AReplacementMovedOverADocumentOfAnotherClientReplacesBothOnceCopiedThere) {
  ASSERT_NO_FATAL_FAILURE(move_a_save_over_a_document_of_another_client());

  EXPECT_TRUE(eventually([&] { return !drive_->item("d2") && !drive_->item("d3"); }, landing))
      << "both documents the file replaced are deleted";
  EXPECT_TRUE(on_the_service("Q2.pdf", "mine"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q2.pdf")}), "mine");
  EXPECT_EQ(ls("Jones/Docs"), std::vector<std::string>{});
  EXPECT_EQ(drive_->items_of("jones").size(), 1u) << "only the folder is left in Jones";
}

TEST_F(MountReplacedDocumentsTest, ACopyKeepsTheNameItReplacedWhileThatDocumentsDeletionIsOwed) {
  // Once the copy is there, what the first creation made in Jones is deleted, but Q2.pdf and
  // Lease.pdf stay on the service: the provider names the copy apart from Q2.pdf meanwhile.
  const std::vector<std::string> refused_deletions{"/v1/documents/d2", "/v1/documents/d3"};
  for (const auto& path : refused_deletions) firm_.always("DELETE", path, Reply::json(503, "{}"));
  ASSERT_NO_FATAL_FAILURE(move_a_save_over_a_document_of_another_client());
  ASSERT_TRUE(eventually(
      [&] {
        return drive_->items_of("jones").size() == 2 && !firm_.requests_for("DELETE", "/v1/documents/d2").empty();
      },
      landing))
      << "the first document is deleted, and Q2.pdf's deletion is refused";
  ASSERT_TRUE(a_change_pass_ran()) << "a change pass told of the copy under the name the provider gives it";

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"})) << "after a remount";
  EXPECT_EQ(ls("Jones/Docs"), std::vector<std::string>{});

  for (const auto& path : refused_deletions) firm_.unscript("DELETE", path);
  EXPECT_TRUE(eventually([&] { return !drive_->item("d2") && !drive_->item("d3"); }, landing));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q2.pdf")}), "mine");
}

}  // namespace
}  // namespace zarvel::drive

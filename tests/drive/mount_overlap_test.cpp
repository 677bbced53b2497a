// Two programs acting on one file of the mounted Drive at once: whichever answer of the service
// lands first, the folder and the service end up holding what the programs were told.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/held_upload.hpp"
#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

using testing::HeldUpload;
using tq::testing::Reply;

// The tests start a program, hold or refuse one answer of the service, and act on the same file
// meanwhile. HeldUpload stops an upload on its way, StalledRoute an answer, and refuse_moves() and
// answer_moves() turn renames and moves down. Once the answer is let go, the folder, the service
// and the programs' own results are compared.
class MountOverlapTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1), Tax/Q2.pdf (d2), and an empty folder Inbox (f2).
  void ready(std::chrono::milliseconds change_interval = std::chrono::milliseconds(100)) {
    smith_with_tax_folder();
    drive_->add_item(folder("f2", "smith", "Inbox"));
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    add_document("d2", "smith", "Q2.pdf", "def", "f1");
    mount(change_interval);
    // The listing makes sure that the mount shows both documents before a test acts. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  }

  // A program left running while the test acts, bounded as `run` bounds its commands; what it
  // writes is `written_by(label)`.
  std::unique_ptr<tq::testing::RunningChild> start(const std::string& label, std::vector<std::string> command) {
    // `timeout` ends the program after 60 seconds, and kills it five seconds later if it is still
    // there, so a program stuck on the mount cannot hang the test.
    std::vector<std::string> bounded{"--kill-after=5", "60"};
    bounded.insert(bounded.end(), command.begin(), command.end());
    return std::make_unique<tq::testing::RunningChild>(
        tq::testing::ChildProgram{.program = "timeout",
                                  .arguments = std::move(bounded),
                                  .output_file = scratch_.file(label + ".out"),
                                  .error_file = scratch_.file(label + ".err")});
  }
  // May be read while the program still runs, so that a test can wait for a word it prints.
  std::string written_by(const std::string& label) const { return tq::testing::read_file(scratch_.file(label + ".out")); }

  // Copies a new file holding `bytes` into Smith/Tax as `created`, and moves it to `moved_to`
  // while its creation is in flight; the copy must succeed.
  void move_while_created(const std::string& created, const std::string& bytes, const std::string& moved_to) {
    // The hold is set before the copy starts, or the upload could slip past it. The move is made
    // only once the upload has arrived.
    HeldUpload held(documents_, created);
    auto copy = start(created, {"cp", outside_file(created, bytes), at("Smith/Tax/" + created)});
    ASSERT_TRUE(held.arrived());

    output_of({"mv", at("Smith/Tax/" + created), at(moved_to)});
    held.release();

    // The copy is waited for after the release, since it may be waiting for the very upload that
    // is held.
    const auto copied = copy->wait();
    EXPECT_TRUE(copied.succeeded()) << copied.err;
  }

  // The service refuses every rename or move of a document (503) while the flag is set, each
  // once `stall` lets it.
  std::shared_ptr<std::atomic<bool>> refuse_moves(std::function<void()> stall = [] {}) {
    // The hook keeps its own share of the flag, so it stays valid however long the hook is
    // installed, and a test clears it through the share it gets back.
    auto refusing = std::make_shared<std::atomic<bool>>(true);
    firm_.refuse_when([refusing, stall = std::move(stall)](
                          const tq::testing::RecordedRequest& request) -> std::optional<Reply> {
      // A rename is a PATCH of the document, a move a request ending in "/move". Uploads,
      // deletions and listings go through.
      const bool move = request.path().starts_with("/v1/documents/") &&
                        (request.method == "PATCH" || request.path().ends_with("/move"));
      // The flag is read before the stall, so a request already waiting there is still answered
      // 503 if the flag is cleared meanwhile.
      if (!*refusing || !move) return std::nullopt;
      stall();
      return Reply::json(503, "{}");
    });
    return refusing;
  }
  // The service answers every rename or move of a document `status` while it is not zero.
  std::shared_ptr<std::atomic<int>> answer_moves() {
    auto status = std::make_shared<std::atomic<int>>(0);
    firm_.refuse_when([status](const tq::testing::RecordedRequest& request) -> std::optional<Reply> {
      const bool move = request.path().starts_with("/v1/documents/") &&
                        (request.method == "PATCH" || request.path().ends_with("/move"));
      // Zero lets the request through to the service, so a test can set up its documents first and
      // choose the answer later.
      if (status->load() == 0 || !move) return std::nullopt;
      return Reply::problem(status->load(), "refused", "The service does not take this move");
    });
    return status;
  }
  // The creation of `created` landed under that name, and the move of what it made was asked for.
  bool landed_and_moved(const std::string& created) {
    // The document is looked up by the name it was created with, so this holds while its move is
    // refused; once the move is made, the name is gone and the result is false.
    const auto landed = item_named("smith", created);
    const auto asked = [&](const std::string& method, const std::string& path) {
      return !firm_.requests_for(method, path).empty();
    };
    return landed &&
           (asked("PATCH", "/v1/documents/" + landed->id) || asked("POST", "/v1/documents/" + landed->id + "/move"));
  }

  // A change pass over the working set, run to its end: the host asks the service for the
  // changes of one pass at a time, so that a second request means the first pass is applied.
  void pass_over_the_working_set() {
    for (int pass = 0; pass < 2; ++pass) {
      // Counted before the signal, so that the request the signal brings about is sure to exceed
      // it.
      const auto asked = firm_.requests_for("GET", "/v1/drive/changes").size();
      signal_working_set();
      ASSERT_TRUE(eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > asked; }));
    }
  }
};

TEST_F(MountOverlapTest, AWriteMadeWhileADownloadRunsWinsOverTheFetchedBytes) {
  ready();
  const struct {
    std::string name;
    std::string id;
    std::string old_bytes;
    bool closed_before_landing;
  } cases[] = {
      {"Q1.pdf", "d1", "abc", true},
      {"Q2.pdf", "d2", "def", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.closed_before_landing ? "the writer closes before the download lands"
                                         : "the writer closes after the download landed");
    testing::StalledRoute stalled;
    // The download is answered with the old bytes, but not before release(), so the test decides
    // whether it lands before or after the writer closes.
    firm_.handle("GET", "/v1/documents/" + c.id + "/content", stalled.handler(Reply{.status = 200, .body = c.old_bytes}));
    const auto path = at("Smith/Tax/" + c.name);
    auto reader = start("reader-" + c.id, {"cat", path});
    ASSERT_TRUE(eventually([&] { return downloads_of(c.id) > 0; })) << "the reader waits for its download";
    const auto go = scratch_.file("close-" + c.id).string();
    // The shell opens the file on descriptor 3, writes, reports "written", and then keeps the
    // descriptor open until the second path exists. Creating that file is how the test closes the
    // writer.
    auto writer = start("writer-" + c.id, {"sh", "-c",
                         "exec 3>\"$1\" && printf new >&3 && echo written && while [ ! -e \"$2\" ]; do sleep 0.05; done",
                         "sh", path, go});
    ASSERT_TRUE(eventually([&] { return written_by("writer-" + c.id) == "written\n"; }));

    if (c.closed_before_landing) {
      tq::testing::write_file(go, "");
      const auto written = writer->wait();
      EXPECT_TRUE(written.succeeded()) << written.err;
      stalled.release();
    } else {
      stalled.release();
      // Output from the reader shows that the download has landed while the writer still has the
      // file open, which is the order this case is about.
      ASSERT_TRUE(eventually([&] { return !written_by("reader-" + c.id).empty(); })) << "the reader ended";
      tq::testing::write_file(go, "");
      const auto written = writer->wait();
      EXPECT_TRUE(written.succeeded()) << written.err;
    }

    const auto read = reader->wait();
    EXPECT_TRUE(read.succeeded()) << read.err;
    // Though it asked first and its download carries the old bytes, the reader ends up with the
    // save and not with "abc" or "def".
    EXPECT_EQ(written_by("reader-" + c.id), "new") << "the reader reads what was saved";
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, "new"); }));
    EXPECT_EQ(output_of({"cat", path}), "new");
    signal_working_set();
    // Read once more after a signalled pass, as the service's news of the document must not put
    // the old bytes back either.
    EXPECT_EQ(output_of({"cat", path}), "new") << "no later change brings the fetched bytes back";
  }
}

TEST_F(MountOverlapTest, ARenameMadeWhileADownloadRunsIsNotUndoneWhenItLands) {
  ready();
  testing::StalledRoute stalled;
  firm_.handle("GET", "/v1/documents/d1/content", stalled.handler(Reply{.status = 200, .body = "abc"}));
  auto reader = start("reader", {"cat", at("Smith/Tax/Q1.pdf")});
  ASSERT_TRUE(eventually([&] { return downloads_of("d1") > 0; }));

  // The file is renamed while its reader waits for the bytes; the reader has it open under the old
  // name and must still get them.
  output_of({"mv", at("Smith/Tax/Q1.pdf"), at("Smith/Tax/Q1 final.pdf")});
  stalled.release();

  const auto read = reader->wait();
  EXPECT_TRUE(read.succeeded()) << read.err;
  EXPECT_EQ(written_by("reader"), "abc");
  EXPECT_EQ(drive_->item("d1")->name, "Q1 final.pdf");
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1 final.pdf", "Q2.pdf"}));
  // The fetched bytes belong to the document and not to the name it had when the download began.
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1 final.pdf")}), "abc");
}

TEST_F(MountOverlapTest, AMoveOfAFileWhoseCreationIsInFlightIsSentOnceItLands) {
  ready();
  const struct {
    std::string what;
    std::string created;
    std::string moved_to;
    std::string folder;
    std::string name;
  } cases[] = {
      {"renamed", "Draft.pdf", "Smith/Tax/Final.pdf", "f1", "Final.pdf"},
      {"moved to another folder", "Memo.pdf", "Smith/Inbox/Memo.pdf", "f2", "Memo.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A failed ASSERT inside the helper returns only from the helper; this wrapper ends the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(move_while_created(c.created, c.what, c.moved_to));
    EXPECT_TRUE(eventually([&] {
      const auto item = item_named("smith", c.name);
      return item && item->parent_id == c.folder && on_the_service(c.name, c.what);
    }));
    // In the second case the name stays the same and just the folder changes, so a search by name
    // would find the moved document itself.
    if (c.name != c.created) {
      EXPECT_FALSE(item_named("smith", c.created)) << "not left under the name it was made with";
    }
    EXPECT_EQ(output_of({"cat", at(c.moved_to)}), c.what);
    EXPECT_FALSE(run({"stat", at("Smith/Tax/" + c.created)}).succeeded()) << "nothing left where it was made";
  }
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Final.pdf", "Q1.pdf", "Q2.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Memo.pdf"}));
}

TEST_F(MountOverlapTest, AMoveOfAFileWhoseCreationIsInFlightOutlivesTheServiceRefusingItForAWhileAndARemount) {
  ready();
  // The refusal is in force before any move is made, so each creation lands under its first name
  // and stays there.
  const auto refusing = refuse_moves();
  const struct {
    std::string what;
    std::string created;
    std::string moved_to;
    std::string folder;
    std::string name;
    // The document the move replaces, deleted once the file is there.
    std::optional<std::string> replaced;
  } cases[] = {
      {"renamed", "Draft.pdf", "Smith/Tax/Final.pdf", "f1", "Final.pdf", std::nullopt},
      {"moved to another folder", "Memo.pdf", "Smith/Inbox/Memo.pdf", "f2", "Memo.pdf", std::nullopt},
      {"renamed over a document", "Scan.pdf", "Smith/Tax/Q2.pdf", "f1", "Q2.pdf", "d2"},
  };
  // The third case adds no name: Scan.pdf took the place of Q2.pdf, so Q2.pdf is listed once,
  // although the service still holds both documents.
  const auto shown_as_moved = [&] {
    return ls("Smith/Tax") == std::vector<std::string>{"Final.pdf", "Q1.pdf", "Q2.pdf"} &&
           ls("Smith/Inbox") == std::vector<std::string>{"Memo.pdf"};
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(move_while_created(c.created, c.what, c.moved_to));
    ASSERT_TRUE(eventually([&] { return landed_and_moved(c.created); }))
        << "the creation landed where it was made, and the move was refused";
  }
  // At this point the service reports Draft.pdf, Memo.pdf and Scan.pdf in Tax. A pass must not
  // bring those names back into the folder.
  pass_over_the_working_set();
  EXPECT_TRUE(shown_as_moved()) << "the moves stand while the service refuses them";

  remount();
  EXPECT_TRUE(shown_as_moved()) << "the moves stand after a remount";
  EXPECT_TRUE(drive_->item("d2")) << "the replaced document stays until its replacement is there";
  *refusing = false;

  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(eventually([&] {
      const auto item = item_named("smith", c.name);
      // For the replaced document its absence is asked for too: while d2 is still there, a search
      // for "Q2.pdf" could find it instead of its replacement.
      return (!c.replaced || !drive_->item(*c.replaced)) && item && item->parent_id == c.folder &&
             on_the_service(c.name, c.what);
    })) << "the service makes the move once it takes it";
    if (c.name != c.created) {
      EXPECT_FALSE(item_named("smith", c.created)) << "not left under the name it was made with";
    }
    EXPECT_EQ(output_of({"cat", at(c.moved_to)}), c.what);
  }
  EXPECT_TRUE(eventually([&] { return kept_with("").empty(); })) << "nothing is left pending";
  EXPECT_TRUE(eventually(shown_as_moved)) << "the replacement shows under the name of what it replaced";
}

TEST_F(MountOverlapTest, AMoveOverADocumentTheServiceFailsOrAsksToSignInForStaysOwedUntilItIsMade) {
  ready();
  add_document("d4", "smith", "Target.pdf", "theirs 4", "f2");
  add_document("d5", "smith", "Other.pdf", "theirs 5", "f2");
  // These two were added after the mount, so the test waits until they show; the moves below must
  // meet files the mount already knows.
  ASSERT_TRUE(eventually([&] { return ls("Smith/Inbox") == std::vector<std::string>{"Other.pdf", "Target.pdf"}; }));
  // Starts at zero, so nothing is refused until a case sets its answer.
  const auto status = answer_moves();
  const struct {
    std::string what;
    int status;
    std::string created;
    std::string name;
    std::string replaced;
  } cases[] = {
      {"the service failing", 500, "New.pdf", "Target.pdf", "d4"},
      {"the session to be renewed", 401, "Scan.pdf", "Other.pdf", "d5"},
  };
  const auto shown_as_moved = [&] {
    return ls("Smith/Tax") == std::vector<std::string>{"Q1.pdf", "Q2.pdf"} &&
           ls("Smith/Inbox") == std::vector<std::string>{"Other.pdf", "Target.pdf"} &&
           std::ranges::all_of(cases, [&](const auto& c) {
             // The Inbox lists the same two names before and after the moves. The contents tell
             // the files moved here from "theirs 4" and "theirs 5".
             return output_of({"cat", at("Smith/Inbox/" + c.name)}) == c.what;
           });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    *status = c.status;
    ASSERT_NO_FATAL_FAILURE(move_while_created(c.created, c.what, "Smith/Inbox/" + c.name));
    ASSERT_TRUE(eventually([&] { return landed_and_moved(c.created); }))
        << "the creation landed where it was made, and its move was answered " << c.status;
    // What the mount keeps for an owed move includes the bytes of the file, by which the case is
    // recognised. The count is for these bytes alone, since the other case may have an entry of
    // its own.
    ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with("moving_from"), c.what) == 1; }))
        << "the move is owed";
  }
  pass_over_the_working_set();
  EXPECT_TRUE(shown_as_moved()) << "the moves stand while the service does not take them";
  remount();
  EXPECT_TRUE(shown_as_moved()) << "after a remount";
  EXPECT_TRUE(drive_->item("d4") && drive_->item("d5")) << "the replaced documents stay until the moves are made";
  *status = 0;

  // Once the status is back at zero the moves are made with no further action in the folder: the
  // mount sends them again by itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(eventually([&] {
      const auto item = item_named("smith", c.name);
      return !drive_->item(c.replaced) && item && item->parent_id == "f2" && on_the_service(c.name, c.what);
    })) << "the move is made, and the document it replaced deleted";
  }
  EXPECT_TRUE(eventually(shown_as_moved));
}

TEST_F(MountOverlapTest, ARenameOverADocumentRefusedForGoodOnceTheCreationLandedShowsThatDocumentAgain) {
  ready();
  *answer_moves() = 422;
  ::testing::internal::CaptureStderr();
  // The 422 set above holds for the rest of the test, because the hook has its own share of the
  // status. Unlike 500 or 401 in the test before, it settles the matter: the move is given up, not
  // owed.
  ASSERT_NO_FATAL_FAILURE(move_while_created("Scan.pdf", "scan", "Smith/Tax/Q2.pdf"));
  ASSERT_TRUE(eventually([&] { return landed_and_moved("Scan.pdf"); }));

  // Three names, where a move that stood would leave two: Scan.pdf is back where it was created,
  // and Q2.pdf shows d2's own bytes again.
  const auto shown = [&] {
    return ls("Smith/Tax") == std::vector<std::string>{"Q1.pdf", "Q2.pdf", "Scan.pdf"} &&
           output_of({"cat", at("Smith/Tax/Q2.pdf")}) == "def" && output_of({"cat", at("Smith/Tax/Scan.pdf")}) == "scan";
  };
  EXPECT_TRUE(eventually(shown)) << "the file shows where the service has it, and the document it replaced again";
  // Read only after the wait above, since the message may come late and reading it ends the
  // capture.
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), ::testing::HasSubstr("its move there was refused for good"));
  remount();
  EXPECT_TRUE(shown()) << "after a remount";
  EXPECT_TRUE(drive_->item("d2"));
  EXPECT_TRUE(on_the_service("Scan.pdf", "scan"));
}

TEST_F(MountOverlapTest, ASaveThroughATemporaryNameOverAFileWhoseMoveIsOwedMakesTheMoveFirst) {
  // The temporary file is still held back when it is renamed over the file, as a save's is.
  creation_hold_ = std::chrono::seconds(2);
  ready();
  // Holds each refusal back until release(), so that the first case can save while the answer to
  // the move is still on its way.
  testing::StalledRoute refusal;
  const auto refusing = refuse_moves(refusal.holder());
  const struct {
    std::string what;
    std::string created;
    std::string name;
    // The save is made while the first refusal of the move is on its way, not once it is owed.
    bool before_the_refusal;
  } cases[] = {
      {"saved while the refusal is on its way", "Memo.pdf", "Letter.pdf", true},
      {"saved once the move is owed", "Draft.pdf", "Final.pdf", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(move_while_created(c.created, c.what, "Smith/Tax/" + c.name));
    ASSERT_TRUE(eventually([&] { return landed_and_moved(c.created); }))
        << "the creation landed where it was made, and its move was asked for";
    // The second case can get this far because the first has already released the stall; its own
    // refusal then comes without waiting.
    if (!c.before_the_refusal) {
      ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with("moving_from"), c.what) == 1; }))
          << "the move is owed";
    }
    // Saves as many editors do: the new bytes go into a hidden file beside the document, for
    // example .Letter.pdf.Xy12ab, which is then renamed over Letter.pdf. Its creation is held for
    // two seconds, so the service has not heard of it when the rename comes.
    output_of({"sh", "-c", "cd \"$1\" && printf \"$2\" > .\"$3\".Xy12ab && mv .\"$3\".Xy12ab \"$3\"", "sh",
               at("Smith/Tax"), c.what + ", saved", c.name});
    refusal.release();
  }
  // The bytes are now those of the saves, yet the entries still carry the owed move: the save
  // takes it over from the file it replaced, or the document would stay under its first name.
  EXPECT_TRUE(eventually([&] {
    return kept_with("moving_from") == std::vector<std::string>{"saved once the move is owed, saved",
                                                                "saved while the refusal is on its way, saved"};
  })) << "each save owes the move of the file it took the place of";
  const auto shown_as_saved = [&] {
    return ls("Smith/Tax") == std::vector<std::string>{"Final.pdf", "Letter.pdf", "Q1.pdf", "Q2.pdf"} &&
           std::ranges::all_of(cases, [&](const auto& c) {
             return output_of({"cat", at("Smith/Tax/" + c.name)}) == c.what + ", saved";
           });
  };
  EXPECT_TRUE(shown_as_saved());
  remount();
  EXPECT_TRUE(shown_as_saved()) << "the moves are still owed after a remount";
  *refusing = false;

  // Both halves are checked together: the document must have the name it was moved to and hold the
  // saved bytes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, c.what + ", saved"); }))
        << "the service makes the move, and takes the save";
    EXPECT_FALSE(item_named("smith", c.created)) << "not left under the name it was made with";
  }
  EXPECT_TRUE(eventually([&] { return kept_with("").empty(); })) << "nothing is left pending";
  EXPECT_TRUE(shown_as_saved());
}

TEST_F(MountOverlapTest, AFileWhoseMoveIsOwedReplacedByASaveItCannotTakeHoldsItsFirstNameUntilItIsDeleted) {
  // A save's temporary file is held back, as in the save that takes the file's place.
  creation_hold_ = std::chrono::seconds(2);
  ready();
  // Refusals come at once here, unlike in the test above, because each case begins with the move
  // already owed.
  const auto refusing = refuse_moves();
  const struct {
    std::string what;
    std::string created;
    std::string name;
    // A writer has the file open and written when the save is renamed over it; else the save's
    // temporary file is offered before, once its hold ended.
    bool being_written;
  } cases[] = {
      {"offered before the rename", "Memo.pdf", "Letter.pdf", false},
      {"renamed over a file being written", "Draft.pdf", "Final.pdf", true},
  };
  // The ids of the documents the saves replace, in the order of the cases; the last loop matches
  // them by index.
  std::vector<std::string> replaced;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NO_FATAL_FAILURE(move_while_created(c.created, c.what, "Smith/Tax/" + c.name));
    ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with("moving_from"), c.what) == 1; }))
        << "the move is owed";
    // The id is taken while the document still bears its first name at the service. Later that
    // name belongs to a new file, and a search would find the wrong one.
    const auto landed = item_named("smith", c.created);
    ASSERT_TRUE(landed);
    replaced.push_back(landed->id);
    const auto temporary = at("Smith/Tax/." + c.name + ".Xy12ab");
    // The label is placed between single quotes in the script, so a label with such a quote in it
    // would break the command.
    const auto save = "printf '" + c.what + ", saved' > \"$1\"";
    if (c.being_written) {
      // One descriptor, closed only when the writer ends: any other close would tell the host
      // the bytes are closed.
      auto writer = start(c.what, {"sh", "-c", "exec >>\"$1\"; printf ', more'; exec sleep 2", "sh",
                                   at("Smith/Tax/" + c.name)});
      // The writer's bytes follow the file's own: the mount keeps "renamed over a file being
      // written, more" while the descriptor is still open.
      ASSERT_TRUE(eventually([&] { return std::ranges::count(kept_with(""), c.what + ", more") == 1; }))
          << "the writer's bytes are kept, not closed";
      // The save is renamed over the file while the writer sleeps with it open. The writer's extra
      // bytes do not appear in what is read later; the save's do.
      output_of({"sh", "-c", save + " && mv \"$1\" \"$2\"", "sh", temporary, at("Smith/Tax/" + c.name)});
      EXPECT_TRUE(writer->wait().succeeded());
    } else {
      // Here the hold on the temporary file runs out and its creation reaches the service, where
      // it is stopped. The rename thus meets a file that is already being uploaded under its
      // temporary name.
      HeldUpload held(documents_, "." + c.name + ".Xy12ab");
      auto saving = start(c.what, {"sh", "-c", save, "sh", temporary});
      ASSERT_TRUE(held.arrived());
      output_of({"mv", temporary, at("Smith/Tax/" + c.name)});
      held.release();
      EXPECT_TRUE(saving->wait().succeeded());
    }
    // Its close fails while the document is where it was made, as in an outage; its bytes stay.
    output_of({"sh", "-c", "printf 'a new file' > \"$1\"", "sh", at("Smith/Tax/" + c.created)});
  }
  // For each case two files show side by side: the save under the name moved to, and the new file
  // under the name first used. At the service that first name still belongs to the replaced
  // document.
  const auto shown = [&] {
    return ls("Smith/Tax") ==
               std::vector<std::string>{"Draft.pdf", "Final.pdf", "Letter.pdf", "Memo.pdf", "Q1.pdf", "Q2.pdf"} &&
           std::ranges::all_of(cases, [&](const auto& c) {
             return output_of({"cat", at("Smith/Tax/" + c.name)}) == c.what + ", saved" &&
                    output_of({"cat", at("Smith/Tax/" + c.created)}) == "a new file";
           });
  };
  EXPECT_TRUE(shown());
  remount();
  EXPECT_TRUE(shown()) << "after a remount too";
  *refusing = false;

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    // The order matters at the service: the new file can have its name only after the replaced
    // document, which holds it, is deleted.
    EXPECT_TRUE(eventually([&] {
      return on_the_service(c.name, c.what + ", saved") && on_the_service(c.created, "a new file") &&
             !drive_->item(replaced[i]);
    })) << "the replaced document goes, and the new file takes the name it held on the service";
    // Cuts the name at its dot: "Memo.pdf" gives "Memo", so the twin looked for is "Memo (2).pdf".
    const auto stem = c.created.substr(0, c.created.find('.'));
    EXPECT_FALSE(item_named("smith", stem + " (2).pdf")) << "no numbered twin";
  }
  EXPECT_TRUE(eventually([&] { return kept_with("").empty(); })) << "nothing is left pending";
  EXPECT_TRUE(shown());
}

TEST_F(MountOverlapTest, AFileRenamedOverADocumentWhileItsCreationIsInFlightReplacesItOnceItLands) {
  ready();
  HeldUpload held(documents_, "Draft.pdf");
  auto copy = start("copy", {"cp", outside_file("Draft.pdf", "draft"), at("Smith/Tax/Draft.pdf")});
  ASSERT_TRUE(held.arrived());

  // The rename is over a document the service holds, while the file taking its place has no
  // document there yet.
  output_of({"mv", at("Smith/Tax/Draft.pdf"), at("Smith/Tax/Q1.pdf")});

  EXPECT_TRUE(drive_->item("d1")) << "the replaced document stays until its replacement is there";
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  held.release();
  const auto copied = copy->wait();
  EXPECT_TRUE(copied.succeeded()) << copied.err;
  // Both conditions are polled together, since d1 bears the same name until it is deleted.
  EXPECT_TRUE(eventually([&] { return !drive_->item("d1") && on_the_service("Q1.pdf", "draft"); }));
  EXPECT_FALSE(item_named("smith", "Draft.pdf"));
  EXPECT_TRUE(eventually([&] { return ls("Smith/Tax") == std::vector<std::string>{"Q1.pdf", "Q2.pdf"}; }));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "draft");
}

TEST_F(MountOverlapTest, ARemovalOfAFileWhoseCreationIsInFlightIsFinal) {
  ready();
  HeldUpload held(documents_, "Gone.pdf");
  auto copy = start("copy", {"cp", outside_file("Gone.pdf", "gone"), at("Smith/Tax/Gone.pdf")});
  ASSERT_TRUE(held.arrived());

  output_of({"rm", at("Smith/Tax/Gone.pdf")});
  held.release();
  // How the copy ended is left open: its file was removed under it, and what counts is what
  // remains afterwards.
  copy->wait();

  // The single receipt shows that the upload did complete. Without it, a missing Gone.pdf could
  // just mean that the document had not been made yet.
  EXPECT_TRUE(eventually([&] { return documents_.receipts().size() == 1 && !item_named("smith", "Gone.pdf"); }))
      << "the document the creation made is deleted again";
  signal_working_set();
  EXPECT_TRUE(eventually([&] { return ls("Smith/Tax") == std::vector<std::string>{"Q1.pdf", "Q2.pdf"}; }));
  EXPECT_FALSE(run({"stat", at("Smith/Tax/Gone.pdf")}).succeeded());
}

// The document a removed file's creation makes holds its name at the service until it is
// deleted again, and the service refuses a folder of that name meanwhile: mkdir waits for that
// deletion, whether the creation is still uploading or its document is being deleted.
TEST_F(MountOverlapTest, AFolderMadeUnderTheNameOfAFileRemovedWhileItsCreationIsInFlightIsMadeOnceItsDocumentIsGone) {
  ready();
  const struct {
    std::string what;
    std::string name;
    bool creation_landed;
  } cases[] = {
      {"while the creation uploads", "Scan.pdf", false},
      {"while what the creation made is deleted", "Notes.pdf", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Marks where this case's requests begin, because the log of the service runs on from one case
    // to the next.
    const auto asked_before = firm_.requests().size();
    HeldUpload held(documents_, c.name);
    testing::StalledRoute deletion;
    const auto deleting = std::make_shared<std::atomic<bool>>(false);
    // The hook refuses nothing. It notes that a document's deletion has arrived, holds it there,
    // and then lets it through. Folder deletions share the beginning of the path and are left out
    // by name.
    firm_.refuse_when([deleting, hold = deletion.holder()](
                          const tq::testing::RecordedRequest& request) -> std::optional<Reply> {
      if (request.method == "DELETE" && request.path().starts_with("/v1/documents/") &&
          !request.path().starts_with("/v1/documents/folders/")) {
        *deleting = true;
        hold();
      }
      return std::nullopt;
    });
    auto copy = start("copy-" + c.name, {"cp", outside_file(c.name, "scan"), at("Smith/Tax/" + c.name)});
    ASSERT_TRUE(held.arrived());
    output_of({"rm", at("Smith/Tax/" + c.name)});
    // In this case the upload is let go first, and mkdir starts once the deletion is stopped at
    // the service. In the other the upload itself is still held when mkdir starts.
    if (c.creation_landed) {
      held.release();
      ASSERT_TRUE(eventually([&] { return deleting->load(); })) << "what the creation made is being deleted";
    }

    const auto folders_asked = [&] { return firm_.requests_for("POST", "/v1/documents/folders").size(); };
    const auto folders_before = folders_asked();
    auto made = start("mkdir-" + c.name, {"mkdir", at("Smith/Tax/" + c.name)});
    // Waits out the half second and expects that nothing happens: mkdir must be waiting, not
    // asking and being refused.
    EXPECT_FALSE(eventually([&] { return folders_asked() > folders_before; }, std::chrono::milliseconds(500)))
        << "no folder is asked for while the document may hold its name";
    // In the second case the upload was released before, and what mkdir waits for is the deletion.
    // In the first both have to go through, one after the other.
    held.release();
    deletion.release();

    const auto outcome = made->wait();
    EXPECT_TRUE(outcome.succeeded()) << outcome.err;
    copy->wait();
    const auto folder = item_named("smith", c.name);
    ASSERT_TRUE(folder) << "the folder reaches the service";
    EXPECT_TRUE(folder->is_folder);
    // Where the first of this case's requests that `wanted` picks came.
    const auto requests = firm_.requests();
    // Gives a position in the whole log, searching from the start of this case. A request not
    // found gives the length of the log, so a missing deletion fails the comparison below.
    const auto first = [&](const std::function<bool(const tq::testing::RecordedRequest&)>& wanted) {
      const auto since = requests.begin() + static_cast<std::ptrdiff_t>(asked_before);
      return std::distance(requests.begin(), std::find_if(since, requests.end(), wanted));
    };
    // Documents made by an upload have ids starting with "doc-", which sets this deletion apart
    // from one of the test's own d1 or d2.
    const auto deleted = first([](const tq::testing::RecordedRequest& request) {
      return request.method == "DELETE" && request.path().starts_with("/v1/documents/doc-");
    });
    const auto folder_asked = first([&](const tq::testing::RecordedRequest& request) {
      return request.method == "POST" && request.path() == "/v1/documents/folders" &&
             request.body.find(c.name) != std::string::npos;
    });
    EXPECT_LT(deleted, folder_asked) << "the folder is asked for once the document of that name is deleted";
    EXPECT_TRUE(run({"test", "-d", at("Smith/Tax/" + c.name)}).succeeded()) << "the folder shows";
    // Takes the hook away before the next case, which brings a flag and a stall of its own.
    firm_.refuse_when({});
  }
}

TEST_F(MountOverlapTest, ARenameOrMoveMadeWhileASaveUploadsStandsWhenTheSaveLands) {
  ready();
  const struct {
    std::string what;
    std::string id;
    std::string name;
    std::string moved_to;
    std::string folder;
    std::string new_name;
    bool new_file_under_old_name;
  } cases[] = {
      {"renamed", "d3", "Budget.xlsx", "Smith/Tax/Budget final.xlsx", "f1", "Budget final.xlsx", false},
      {"moved to another folder", "d4", "Letter.docx", "Smith/Inbox/Letter.docx", "f2", "Letter.docx", false},
      {"renamed, and a new file made under the old name", "d5", "Notes.txt", "Smith/Tax/Notes old.txt", "f1",
       "Notes old.txt", true},
  };
  // Added after the mount, so they have to be signalled and waited for: with Q1.pdf and Q2.pdf the
  // three make five.
  for (const auto& c : cases) add_document(c.id, "smith", c.name, "old", "f1");
  signal_working_set();
  ASSERT_TRUE(eventually([&] { return ls("Smith/Tax").size() == 5; })) << "the documents of the cases are listed";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = at("Smith/Tax/" + c.name);
    const auto saved = "saved, " + c.what;
    // Holds an upload that is a new version of this document. The new file made under the old name
    // in the last case is no version of it, so that file is not held.
    HeldUpload held(documents_, [id = c.id](const tq::testing::UploadSession& session) {
      return session.version_of == id;
    });
    auto copy = start("save-" + c.id, {"cp", outside_file("save-" + c.id, saved), path});
    ASSERT_TRUE(held.arrived());

    output_of({"mv", path, at(c.moved_to)});
    // Written while the save is still on its way to the document that had this name. The save must
    // follow the document, and these bytes must not.
    if (c.new_file_under_old_name) output_of({"sh", "-c", "printf other > \"$1\"", "sh", path});
    held.release();
    const auto copied = copy->wait();
    EXPECT_TRUE(copied.succeeded()) << copied.err;

    EXPECT_EQ(output_of({"cat", at(c.moved_to)}), saved) << "the rename stands where the save landed";
    if (c.new_file_under_old_name) {
      EXPECT_EQ(output_of({"cat", path}), "other");
      const auto other = item_named("smith", c.name);
      ASSERT_TRUE(other) << "the new file is a document of its own";
      EXPECT_NE(other->id, c.id);
      EXPECT_EQ(other->sha256, tq::base::sha256_hex("other"));
    } else {
      EXPECT_FALSE(run({"stat", path}).succeeded()) << "nothing is back under the old name";
      // A document moved without a rename is still found under this name, so what is found has to
      // be the same document.
      const auto under_old_name = item_named("smith", c.name);
      EXPECT_TRUE(!under_old_name || under_old_name->id == c.id) << "no other document was made";
    }
    const auto document = drive_->item(c.id);
    ASSERT_TRUE(document);
    EXPECT_EQ(document->name, c.new_name);
    EXPECT_EQ(document->parent_id, c.folder);
    // Checked by id: the save has reached the document itself, wherever it now is and whatever it
    // is called.
    EXPECT_EQ(document->sha256, tq::base::sha256_hex(saved));
    signal_working_set();
    EXPECT_EQ(output_of({"cat", at(c.moved_to)}), saved) << "a later pass keeps it";
  }
  EXPECT_EQ(ls("Smith/Tax"),
            (std::vector<std::string>{"Budget final.xlsx", "Notes old.txt", "Notes.txt", "Q1.pdf", "Q2.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Letter.docx"}));
}

TEST_F(MountOverlapTest, ADocumentRenamedOverWhileItsSaveUploadsIsDeletedWithThatSave) {
  ready();
  // Deletions are refused until the save landed, so that one offered again meets the version
  // the save made at the service: it is the user's, made before the rename, not a colleague's.
  firm_.always("DELETE", "/v1/documents/d1", Reply::json(503, "{}"));
  HeldUpload held(documents_, [](const tq::testing::UploadSession& session) { return session.version_of == "d1"; });
  auto copy = start("save", {"cp", outside_file("save", "saved"), at("Smith/Tax/Q1.pdf")});
  ASSERT_TRUE(held.arrived());

  // d2 takes the name of d1 while the save of d1 is still held, so d1 is to be deleted before its
  // latest version has landed.
  output_of({"mv", at("Smith/Tax/Q2.pdf"), at("Smith/Tax/Q1.pdf")});
  held.release();
  const auto copied = copy->wait();
  EXPECT_TRUE(copied.succeeded()) << copied.err;
  // The deletion stays refused until this save is seen at the service; lifted sooner, it could go
  // ahead before there was a new version to meet.
  ASSERT_TRUE(eventually([&] {
    const auto saved = drive_->item("d1");
    return saved && saved->sha256 == tq::base::sha256_hex("saved");
  }));
  firm_.unscript("DELETE", "/v1/documents/d1");

  // Ten seconds leave room for the refused deletion to be offered again.
  EXPECT_TRUE(eventually([&] { return !drive_->item("d1"); }, std::chrono::seconds(10)))
      << "the replaced document goes with the save made before the rename";
  EXPECT_EQ(ls("Smith/Tax"), std::vector<std::string>{"Q1.pdf"});
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "def");
  // The document that took the place is d2 under its new name, not a copy of it.
  EXPECT_EQ(drive_->item("d2")->name, "Q1.pdf");
}

TEST_F(MountOverlapTest, ASaveSentAgainWhileATemporaryFileTakesTheDocumentsPlaceStillLands) {
  ready();
  // As in the test above, the deletion waits until the save landed.
  firm_.always("DELETE", "/v1/documents/d1", Reply::json(503, "{}"));
  // Refused at first, the save is sent again from its record, with no program waiting on it.
  firm_.always("POST", "/v1/documents/d1/content-versions", Reply::json(503, "{}"));
  // The result is not checked, as the service refuses the save at this point; its bytes are kept
  // here and sent later.
  run({"sh", "-c", "printf saved > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")});
  // Its upload then fails once its bytes are in, and is tried again from the file a moment
  // later, once a temporary file took the document's place.
  HeldUpload held(documents_, [](const tq::testing::UploadSession& session) { return session.version_of == "d1"; });
  // Fails one upload after its bytes have arrived. This and the hold are both in place before the
  // next line lets the save through, or it could land at once.
  documents_.fail_quarantine(503, 1);
  firm_.unscript("POST", "/v1/documents/d1/content-versions");
  ASSERT_TRUE(held.arrived());

  // New documents are refused from here on, so the temporary file is offered but not made at the
  // service before it is renamed.
  firm_.always("POST", "/v1/documents/uploads", Reply::json(503, "{}"));
  const auto offered = firm_.requests_for("POST", "/v1/documents/uploads").size();
  run({"sh", "-c", "printf temporary > \"$1\"", "sh", at("Smith/Tax/.Q1.pdf.t")});
  // The rename must come after the temporary file was offered, so the test waits for one more
  // request than it counted before.
  ASSERT_TRUE(eventually([&] { return firm_.requests_for("POST", "/v1/documents/uploads").size() > offered; }));
  output_of({"mv", at("Smith/Tax/.Q1.pdf.t"), at("Smith/Tax/Q1.pdf")});
  firm_.unscript("POST", "/v1/documents/uploads");
  // Only now does the save go on, find its upload failed, and try again, with another file already
  // in the document's place.
  held.release();

  EXPECT_TRUE(eventually([&] {
    const auto saved = drive_->item("d1");
    return saved && saved->sha256 == tq::base::sha256_hex("saved");
  })) << "the save made before the rename lands";
  firm_.unscript("DELETE", "/v1/documents/d1");
  // With deletions allowed again, d1 goes with the save it received, and the temporary file
  // becomes a document under the name Q1.pdf.
  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "temporary") && !drive_->item("d1"); }));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "temporary");
}

TEST_F(MountOverlapTest, ANewFileListedByAChangePassBeforeItsCreationIsAnsweredStaysUnderItsName) {
  // No pass runs by itself, so the passes are those the test asks for, at the points it chooses.
  ready(testing::never_on_its_own);
  pass_over_the_working_set();
  // The service made the document; the answer that says so waits until released. The hook
  // owns what it uses: it may still be leaving when the test ends.
  testing::StalledRoute answer;
  auto made = std::make_shared<std::promise<void>>();
  auto was_made = made->get_future();
  // Called when the service has made the document but not yet answered. A promise can be set only
  // once, so this hook suits a test with a single upload.
  drive_->serve_uploads_of(documents_, [made, hold = answer.holder()](const tq::testing::UploadSession&) {
    made->set_value();
    hold();
  });
  auto copy = start("copy", {"cp", outside_file("W2.pdf", "w2"), at("Smith/Tax/W2.pdf")});
  ASSERT_EQ(was_made.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // This pass reports W2.pdf as a document of the service while the mount is still waiting to
  // learn that its own creation made it.
  pass_over_the_working_set();
  // Taken between the pass and the answer. A different number later would mean that the file had
  // been replaced by another for the same document.
  const auto inode = output_of({"stat", "-c", "%i", at("Smith/Tax/W2.pdf")});
  answer.release();
  const auto copied = copy->wait();
  EXPECT_TRUE(copied.succeeded()) << copied.err;

  pass_over_the_working_set();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf", "W2.pdf"}));
  EXPECT_EQ(output_of({"stat", "-c", "%i", at("Smith/Tax/W2.pdf")}), inode) << "one node shows the document";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W2.pdf")}), "w2");
  // One receipt: the file was uploaded once, and the listing did not make the mount send it again.
  EXPECT_EQ(documents_.receipts().size(), 1u);
  EXPECT_TRUE(on_the_service("W2.pdf", "w2"));
}

TEST_F(MountOverlapTest, AMoveToAnotherClientMadeWhileAFilesCreationIsInFlightIsMadeByCopyingOnceItLands) {
  // The second client and its folder exist before ready() mounts, so they are shown from the
  // start.
  drive_->add_client({.id = "baker", .name = "Baker"});
  drive_->add_item(folder("b1", "baker", "Files"));
  ready();
  const struct {
    std::string what;
    std::string created;
    std::string moved;
    std::string landed;
  } cases[] = {
      {"the file", "Smith/Tax/Memo.pdf", "Smith/Tax/Memo.pdf", "Baker/Files/Memo.pdf"},
      // mv moves the folder by copying, and what it holds by renaming each file it can.
      {"its folder", "Smith/Tax/Drafts/Note.pdf", "Smith/Tax/Drafts", "Baker/Files/Drafts/Note.pdf"},
  };
  // Needed by the second case, where the file is created inside this folder and the folder is what
  // gets moved.
  output_of({"mkdir", at("Smith/Tax/Drafts")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // What follows the last slash: "Smith/Tax/Drafts/Note.pdf" gives "Note.pdf", the name the
    // upload is held by.
    const auto name = c.created.substr(c.created.rfind('/') + 1);
    HeldUpload held(documents_, name);
    auto copy = start(name, {"cp", outside_file(name, c.what), at(c.created)});
    ASSERT_TRUE(held.arrived());

    // The mv succeeds although the file has no document at the service yet: it copies to the other
    // client and removes the original.
    output_of({"mv", at(c.moved), at("Baker/Files/")});
    held.release();

    const auto copied = copy->wait();
    EXPECT_TRUE(copied.succeeded()) << copied.err;
    // Both ends are polled: the other client has a document with the right bytes, and the one that
    // the held creation makes for Smith is gone again.
    EXPECT_TRUE(eventually([&] {
      const auto item = item_named("baker", name);
      return item && item->sha256 == tq::base::sha256_hex(c.what) && !item_named("smith", name);
    })) << "moved as mv moves between two file systems";
    EXPECT_EQ(output_of({"cat", at(c.landed)}), c.what);
    EXPECT_FALSE(run({"stat", at(c.created)}).succeeded()) << "nothing left where it was made";
  }
  // After a remount the folders must still show the result of the moves: Drafts is gone from
  // Smith's Tax and stands with its note at the other client.
  remount();
  EXPECT_EQ(ls("Smith"), (std::vector<std::string>{"Inbox", "Tax"}));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2.pdf"}));
  EXPECT_EQ(ls("Baker/Files"), (std::vector<std::string>{"Drafts", "Memo.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Baker/Files/Drafts/Note.pdf")}), "its folder");
}

}  // namespace
}  // namespace zarvel::drive

// Files written in the mounted Drive that the service has not taken: they stay listed and
// readable, outlive an unmount and the next mount, and reach the service once it takes them.
// Bytes the host keeps aside are the bytes that were written, and only what a program closed
// is ever sent.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <thread>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/held_upload.hpp"
#include "support/mount_pending_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

using testing::MountPendingTest;

// The service takes each upload's bytes and fails to complete it, until refuse_when({}).
void completions_fail(tq::testing::FakeFirm& firm) {
  firm.refuse_when([](const tq::testing::RecordedRequest& request) {
    if (request.method != "POST" || !request.path().ends_with("/complete")) return std::optional<tq::testing::Reply>();
    return std::optional(tq::testing::Reply::json(503, "{}"));
  });
}

TEST_F(MountPendingTest, WhatTheServiceDidNotTakeStaysListedAndLandsOnceItIsBack) {
  mount_smith_with_q1();
  uploads_refused(503);

  EXPECT_FALSE(run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")}).succeeded());
  EXPECT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "W3.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "xyz");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");
  output_of({"mv", at("Smith/Tax/W3.pdf"), at("Smith/Tax/W4.pdf")});
  EXPECT_EQ(kept_records(), 2u);

  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("W4.pdf", "xyz") && on_the_service("Q1.pdf", "edited"); },
                         landing));
  EXPECT_FALSE(item_named("smith", "W3.pdf"));
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "W4.pdf"}));
}

TEST_F(MountPendingTest, PendingFilesOutliveAnUnmountAndLandAfterTheNextMount) {
  mount_smith_with_q1();
  uploads_refused(503);
  EXPECT_FALSE(run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")}).succeeded());
  EXPECT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());

  remount();

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "W3.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "xyz");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");

  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("W3.pdf", "xyz") && on_the_service("Q1.pdf", "edited"); },
                         landing));
  EXPECT_EQ(documents_.receipts().size(), 2u) << "each sent once";
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
  remount();
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "xyz");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");
}

TEST_F(MountPendingTest, ANewFileRenamedOverADocumentWhileAnUnmountCutsItsCreationLandsOnceUnderItsName) {
  unmount_wait_ = std::chrono::milliseconds(200);
  mount_smith_with_q1();
  // The scan of the first creation goes on until the test lets it end.
  documents_.settle_on_complete(false);
  documents_.scanning_reads(std::nullopt);
  tq::testing::RunningChild copy({.program = "cp",
                                  .arguments = {outside_file("new.bin", "new bytes"), at("Smith/Tax/new.bin")},
                                  .error_file = scratch_.file("copy-err")});
  ASSERT_TRUE(eventually([&] {
    const auto session = documents_.session("up-1");
    return session && session->completions > 0;
  }));
  ASSERT_TRUE(run({"mv", at("Smith/Tax/new.bin"), at("Smith/Tax/Q1.pdf")}).succeeded());

  const auto reads_before = documents_.session("up-1")->status_reads;
  remount();
  copy.wait();
  // The file sent again after the mount takes up the first creation's session.
  ASSERT_TRUE(eventually([&] { return documents_.session("up-1")->status_reads > reads_before; }));
  documents_.scanning_reads(0);

  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "new bytes") && !drive_->item("d1"); }, landing));
  EXPECT_EQ(documents_.sessions().size(), 1u) << "the bytes went once";
  EXPECT_FALSE(item_named("smith", "new.bin"));
  EXPECT_EQ(drive_->items_of("smith").size(), 2u) << "the folder and one document";
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "new bytes");
}

TEST_F(MountPendingTest, ASendAKillCutBeforeItsBytesWentTakesThemFromTheRecordAfterTheNextMount) {
  // A kill: the unmount waits for no send, and the core goes on with the cut ones.
  unmount_wait_ = std::chrono::milliseconds(0);
  mount_smith_with_q1();
  const struct {
    std::string what;
    std::string name;
    std::string opened_at;
  } cases[] = {
      {"a save", "Q1.pdf", "/v1/documents/d1/content-versions"},
      {"a creation", "new.bin", "/v1/documents/uploads"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = at("Smith/Tax/" + c.name);
    const auto bytes = "written before the kill: " + c.name;
    // The send's session opens only once the next mount is there: its bytes are read after.
    testing::StalledRoute opening;
    const auto reached = std::make_shared<std::atomic<bool>>(false);
    firm_.refuse_when([reached, hold = opening.holder(), route = c.opened_at](const tq::testing::RecordedRequest& request) {
      if (request.method == "POST" && request.path() == route && !reached->exchange(true)) hold();
      return std::optional<tq::testing::Reply>();
    });
    const auto sessions_before = documents_.sessions().size();
    tq::testing::RunningChild writer({.program = "sh",
                                      .arguments = {"-c", "printf '%s' \"$2\" > \"$1\"", "sh", path, bytes},
                                      .error_file = scratch_.file("writer-err-" + c.name)});
    ASSERT_TRUE(eventually([&] { return reached->load(); })) << "the send is on its way";
    remount();
    writer.wait();

    opening.release();
    // The cut send has the bytes it was given to read; the next mount's send of the same
    // record takes up the session it made, rather than waiting for it to give up.
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, bytes); }, std::chrono::seconds(2)))
        << "the bytes reach the service as soon as it answers";
    EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing));
    EXPECT_EQ(documents_.sessions().size(), sessions_before + 1) << "the bytes went once";
    EXPECT_TRUE(eventually([&] { return upload_sessions() == 0; })) << "no upload session outlives its upload";
    firm_.refuse_when({});
  }
  EXPECT_EQ(drive_->items_of("smith").size(), 3u) << "the folder and two documents";
}

TEST_F(MountPendingTest, ADocumentReplacedWhileItsCutSaveIsSentAgainKeepsThatSavesBytesUntilItIsAnswered) {
  // A kill: the unmount waits for no send, and the core goes on with the cut one.
  unmount_wait_ = std::chrono::milliseconds(0);
  mount_smith_with_q1();
  testing::StalledRoute opening;
  const auto reached = hold_first_save_of_d1(opening);
  tq::testing::RunningChild writer({.program = "sh",
                                    .arguments = {"-c", "printf cut > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")},
                                    .error_file = scratch_.file("writer-err")});
  ASSERT_TRUE(eventually([&] { return reached->load(); })) << "the save is on its way";
  remount();
  writer.wait();
  // The next mount sends the save again, which waits in the core for the cut one; meanwhile an
  // editor saves through a temporary name, whose file lands before it replaces the document.
  ASSERT_TRUE(run({"cp", outside_file(".Q1.pdf.sv", "saved"), at("Smith/Tax/.Q1.pdf.sv")}).succeeded());
  ASSERT_TRUE(eventually([&] { return item_named("smith", ".Q1.pdf.sv").has_value(); }));
  ASSERT_TRUE(run({"mv", at("Smith/Tax/.Q1.pdf.sv"), at("Smith/Tax/Q1.pdf")}).succeeded());

  opening.release();
  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "saved") && !drive_->item("d1"); },
                         std::chrono::seconds(2)))
      << "the save is the document's as soon as the service answers";
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing));
  EXPECT_TRUE(eventually([&] { return upload_sessions() == 0; })) << "no upload session outlives its upload";
  firm_.refuse_when({});
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "saved");
  EXPECT_EQ(drive_->items_of("smith").size(), 2u) << "the folder and one document";
}

// A document replaced by a rename while the user's own save of it is in flight, the save's
// answer cut by a kill after the service made it: the next mount deletes the version that save
// made, as any version the user replaced, rather than keeping it as someone else's.
TEST_F(MountPendingTest, ADocumentReplacedWhileAKillCutItsSaveIsDeletedWithTheVersionThatSaveMade) {
  // A kill: the unmount waits for no send.
  unmount_wait_ = std::chrono::milliseconds(0);
  mount_smith_with_q1();
  // The save's completion reaches the service, whose answer the kill cuts; new files are
  // refused until the next mount, so that the deletion of what one replaces waits for it.
  testing::StalledRoute completing;
  const auto reached = std::make_shared<std::atomic<bool>>(false);
  const auto refusing = std::make_shared<std::atomic<bool>>(true);
  firm_.refuse_when([reached, refusing, hold = completing.holder()](const tq::testing::RecordedRequest& request) {
    if (request.method != "POST") return std::optional<tq::testing::Reply>();
    if (request.path().ends_with("/complete") && !reached->exchange(true)) {
      hold();
      return std::optional<tq::testing::Reply>();
    }
    if (request.path() == "/v1/documents/uploads" && refusing->load()) {
      return std::optional(tq::testing::Reply::json(429, "{}"));
    }
    return std::optional<tq::testing::Reply>();
  });
  tq::testing::RunningChild writer({.program = "sh",
                                    .arguments = {"-c", "printf saved > \"$1\"", "sh", at("Smith/Tax/Q1.pdf")},
                                    .error_file = scratch_.file("writer-err")});
  ASSERT_TRUE(eventually([&] { return reached->load(); })) << "the save is completing";
  run({"cp", outside_file("Notes.pdf", "notes"), at("Smith/Tax/Notes.pdf")});
  ASSERT_TRUE(run({"mv", at("Smith/Tax/Notes.pdf"), at("Smith/Tax/Q1.pdf")}).succeeded());
  host_->unmount();
  host_.reset();
  writer.wait();
  completing.release();
  ASSERT_TRUE(eventually([&] {
    const auto saved = drive_->item("d1");
    return saved && saved->sha256 == tq::base::sha256_hex("saved");
  })) << "the cut save is made";
  refusing->store(false);
  mount_host();
  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "notes"); }, landing));
  EXPECT_TRUE(eventually([&] { return !drive_->item("d1"); }, landing)) << "the replaced document is deleted";
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing));
  firm_.refuse_when({});
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "notes");
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(drive_->items_of("smith").size(), 2u) << "the folder and one document";
}

// A save through a temporary name during an outage, sent after a remount: its creation lands
// under the temporary name, and the service makes the move onto the name of the document it
// replaces (naming it apart while that one stands), but a kill cuts the answer. The next mount
// finds the move made and sends the bytes it keeps again; while those are refused, the folder
// shows the save under the user's name, so that a program opening that name finds it.
TEST_F(MountPendingTest, ASaveWhoseMoveAKillCutShowsUnderTheUsersNameWhileItsBytesAreSentAgain) {
  mount_smith_with_q1();
  uploads_refused(503);
  EXPECT_FALSE(run({"cp", outside_file("saved", "saved"), at("Smith/Tax/.Q1.pdf.sv")}).succeeded());
  ASSERT_TRUE(run({"mv", at("Smith/Tax/.Q1.pdf.sv"), at("Smith/Tax/Q1.pdf")}).succeeded());
  // A kill: the unmount waits for no send.
  unmount_wait_ = std::chrono::milliseconds(0);
  testing::StalledRoute moving;
  const auto reached = std::make_shared<std::atomic<bool>>(false);
  firm_.refuse_when([reached, hold = moving.holder()](const tq::testing::RecordedRequest& request) {
    const bool move = request.path().starts_with("/v1/documents/") &&
                      (request.method == "PATCH" || request.path().ends_with("/move"));
    if (move && !reached->exchange(true)) hold();
    return std::optional<tq::testing::Reply>();
  });
  // No folder is listed after the remount: the record is sent by itself.
  remount();
  service_is_back();
  ASSERT_TRUE(eventually([&] { return reached->load(); }, landing)) << "the creation landed, and its move is sent";
  host_->unmount();
  host_.reset();
  moving.release();
  ASSERT_TRUE(eventually([&] { return !item_named("smith", ".Q1.pdf.sv"); })) << "the service made the move";
  const auto saves = std::make_shared<std::atomic<int>>(0);
  firm_.refuse_when([saves](const tq::testing::RecordedRequest& request) {
    const bool upload = request.method == "POST" && (request.path() == "/v1/documents/uploads" ||
                                                     request.path().ends_with("/content-versions"));
    if (!upload) return std::optional<tq::testing::Reply>();
    ++*saves;
    return std::optional(tq::testing::Reply::json(503, "{}"));
  });

  mount_host();

  ASSERT_TRUE(eventually([&] { return saves->load() > 0; }, landing)) << "the kept bytes are sent again";
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "saved");
  firm_.refuse_when({});
  EXPECT_TRUE(eventually([&] { return !drive_->item("d1") && kept_records() == 0; }, landing))
      << "the replaced document is deleted";
  EXPECT_TRUE(on_the_service("Q1.pdf", "saved"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(drive_->items_of("smith").size(), 2u) << "the folder and one document";
}

TEST_F(MountPendingTest, ASaveOfTheDocumentACutCreationMadeLandsAfterThatCreationIsSentAgain) {
  // A kill: the unmount waits for no send, and the core goes on with the cut creation.
  unmount_wait_ = std::chrono::milliseconds(0);
  mount_smith_with_q1();
  const auto path = at("Smith/Tax/made.bin");
  testing::StalledRoute completing;
  const auto reached = std::make_shared<std::atomic<bool>>(false);
  const auto refusing = std::make_shared<std::atomic<bool>>(false);
  const auto refused = std::make_shared<std::atomic<int>>(0);
  // The record's newer bytes, told apart by their size.
  const std::string newer = "newer bytes";
  const auto refusing_newer = std::make_shared<std::atomic<bool>>(false);
  firm_.refuse_when([reached, refusing, refused, refusing_newer, newer_size = std::to_string(newer.size()),
                     hold = completing.holder()](const tq::testing::RecordedRequest& request) {
    if (request.method != "POST") return std::optional<tq::testing::Reply>();
    if (request.path().ends_with("/complete") && !reached->exchange(true)) {
      hold();
      return std::optional<tq::testing::Reply>();
    }
    const bool of_newer = request.body.find("\"declaredSize\":" + newer_size) != std::string::npos;
    if (!refusing->load() && !(of_newer && refusing_newer->load())) return std::optional<tq::testing::Reply>();
    ++*refused;
    return std::optional(tq::testing::Reply::json(429, "{}"));
  });
  tq::testing::RunningChild copy({.program = "cp",
                                  .arguments = {outside_file("made.bin", "made"), path},
                                  .error_file = scratch_.file("copy-err")});
  ASSERT_TRUE(eventually([&] { return reached->load(); })) << "the creation is on its way";
  tq::testing::RunningChild rewrite({.program = "sh",
                                     .arguments = {"-c", "printf '%s' \"$2\" > \"$1\"", "sh", path, newer},
                                     .error_file = scratch_.file("rewrite-err")});
  ASSERT_TRUE(eventually([&] { return kept_with("made.bin") == std::vector<std::string>{"made", newer}; }))
      << "the creation keeps the bytes it is sending, and the rewrite's are kept beside them";
  remount();
  copy.wait();
  rewrite.wait();
  // The service makes the document from the cut creation, then refuses the record's newer bytes.
  refusing->store(true);
  completing.release();
  ASSERT_TRUE(eventually([&] { return on_the_service("made.bin", "made") && refused->load() > 0; }, landing));
  ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "made.bin"}));
  ASSERT_EQ(kept_records(), 1u);
  // Refused, or kept to follow the creation: either way the bytes stay the user's last.
  run({"sh", "-c", "printf saved > \"$1\"", "sh", path});

  // The service is back for every send but the record's: time for the save to go first, were
  // it sent before the creation is answered.
  refusing_newer->store(true);
  refusing->store(false);
  (void)eventually([&] { return on_the_service("made.bin", "saved"); }, std::chrono::seconds(5));
  refusing_newer->store(false);

  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing));
  EXPECT_TRUE(eventually([&] { return upload_sessions() == 0; })) << "no upload session outlives its upload";
  EXPECT_TRUE(on_the_service("made.bin", "saved")) << "the user's last bytes stay the document's";
  firm_.refuse_when({});
  EXPECT_EQ(output_of({"cat", path}), "saved");
  EXPECT_EQ(drive_->items_of("smith").size(), 3u) << "the folder and two documents";
}

TEST_F(MountPendingTest, AFileRemovedBeforeItsCutCreationLandedGivesItUpAndANewFileUnderItsNameIsSent) {
  unmount_wait_ = std::chrono::milliseconds(200);
  mount_smith_with_q1();
  const struct {
    std::string when;
    std::string name;
    bool removed_before_the_unmount;
  } cases[] = {
      {"removed while its creation was in flight, before the unmount", "made.bin", true},
      {"removed after the next mount, while it was sent again", "again.bin", false},
  };
  // Of one size, so that the first file's session would be taken for the second.
  const std::string first(50, 'a');
  const std::string second(50, 'b');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const auto path = at("Smith/Tax/" + c.name);
    // The scan of the first creation goes on until the test lets it end.
    documents_.settle_on_complete(false);
    documents_.scanning_reads(std::nullopt);
    const auto upload = "up-" + std::to_string(documents_.sessions().size() + 1);
    tq::testing::RunningChild copy({.program = "cp",
                                    .arguments = {outside_file("first-" + c.name, first), path},
                                    .error_file = scratch_.file("copy-err-" + c.name)});
    ASSERT_TRUE(eventually([&] {
      const auto session = documents_.session(upload);
      return session && session->completions > 0;
    }));
    if (c.removed_before_the_unmount) {
      ASSERT_TRUE(run({"rm", path}).succeeded());
    }
    const auto reads_before = documents_.session(upload)->status_reads;
    remount();
    copy.wait();
    if (!c.removed_before_the_unmount) {
      ASSERT_TRUE(eventually([&] { return documents_.session(upload)->status_reads > reads_before; }))
          << "sent again after the mount";
      ASSERT_TRUE(run({"rm", path}).succeeded());
    }

    tq::testing::RunningChild again({.program = "cp",
                                     .arguments = {outside_file("second-" + c.name, second), path},
                                     .error_file = scratch_.file("again-err-" + c.name)});
    documents_.scanning_reads(0);
    again.wait();

    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, second); }, landing))
        << "the second file's bytes are sent";
    EXPECT_TRUE(eventually([&] {
      return std::ranges::none_of(drive_->items_of("smith"),
                                  [&](const auto& item) { return item.sha256 == tq::base::sha256_hex(first); });
    }, landing)) << "nothing removed here stays on the service";
    EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
    EXPECT_TRUE(eventually([&] { return upload_sessions() == 0; })) << "no upload session outlives its upload";
    remount();
    EXPECT_EQ(output_of({"cat", path}), second);
  }
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "again.bin", "made.bin"}));
  EXPECT_EQ(drive_->items_of("smith").size(), 4u) << "the folder and three documents";
}

TEST_F(MountPendingTest, AFileRemovedWhileItsCreationIsSentAgainAndRefusedForGoodLeavesItsNameToTheNextFile) {
  mount_smith_with_q1();
  const auto path = at("Smith/Tax/made.bin");
  uploads_refused(503);
  EXPECT_FALSE(run({"cp", outside_file("first", "first"), path}).succeeded());
  service_is_back();
  // From now on the service refuses every new document for good, the one sent again after the
  // mount only once the test lets it answer.
  testing::StalledRoute refusal;
  firm_.refuse_when([wait = refusal.holder()](const tq::testing::RecordedRequest& request) {
    if (request.method != "POST" || request.path() != "/v1/documents/uploads") return std::optional<tq::testing::Reply>();
    wait();
    return std::optional(tq::testing::Reply::json(422, "{}"));
  });
  const auto offered = firm_.requests_for("POST", "/v1/documents/uploads").size();
  remount();
  ASSERT_TRUE(eventually([&] { return firm_.requests_for("POST", "/v1/documents/uploads").size() > offered; }))
      << "sent again after the mount, before anything listed its folder";
  ASSERT_TRUE(run({"rm", path}).succeeded());
  // Its close waits for the removed file's creation to end.
  tq::testing::RunningChild again({.program = "timeout",
                                   .arguments = {"--kill-after=5", "30", "cp", outside_file("second", "second"), path},
                                   .error_file = scratch_.file("again-err")});

  refusal.release();
  again.wait();

  EXPECT_TRUE(eventually([&] { return kept_with("refusal") == std::vector<std::string>{"second"}; }, landing))
      << "the last bytes written under the name are kept aside, not the removed file's";
  EXPECT_EQ(kept_records(), 1u) << "the removed file leaves no record";
  remount();
  EXPECT_EQ(kept_with("refusal"), std::vector<std::string>{"second"});
}

// A file removed, renamed or moved away after its creation was offered leaves an upload, or a
// document, at its place, which a new file there waits for. While the service refuses to end
// them, the new file's close fails at once, also between two offers of the other one, and its
// bytes stay pending.
TEST_F(MountPendingTest, ANewFileWaitingForAnotherOnesCreationAtItsPlaceFailsItsCloseWhileTheServiceRefuses) {
  mount_smith_with_q1();
  ASSERT_TRUE(run({"mkdir", at("Smith/Tax/Done")}).succeeded());
  const struct {
    std::string what;
    std::string name;
    // How the first file leaves the place (paths in the Drive), and where it is kept.
    std::vector<std::string> leave;
    std::optional<std::string> kept_at;
  } cases[] = {
      {"removed", "made.bin", {"rm", "Smith/Tax/made.bin"}, std::nullopt},
      {"renamed", "renamed.bin", {"mv", "Smith/Tax/renamed.bin", "Smith/Tax/renamed signed.bin"},
       "Smith/Tax/renamed signed.bin"},
      {"moved to another folder", "moved.bin", {"mv", "Smith/Tax/moved.bin", "Smith/Tax/Done/moved away.bin"},
       "Smith/Tax/Done/moved away.bin"},
  };
  std::size_t documents = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = at("Smith/Tax/" + c.name);
    // Every offer of a new document is refused: the first once the test lets it answer, the
    // others once the test lets them answer in turn.
    testing::StalledRoute first_offer;
    testing::StalledRoute later_offers;
    auto offers = std::make_shared<std::atomic<int>>(0);
    firm_.refuse_when([offers, first = first_offer.holder(),
                       later = later_offers.holder()](const tq::testing::RecordedRequest& request) {
      if (request.method != "POST" || request.path() != "/v1/documents/uploads") {
        return std::optional<tq::testing::Reply>();
      }
      (++*offers == 1 ? first : later)();
      return std::optional(tq::testing::Reply::json(503, "{}"));
    });
    tq::testing::RunningChild copy({.program = "cp",
                                    .arguments = {outside_file("first-" + c.name, "first"), path},
                                    .error_file = scratch_.file("copy-err-" + c.name)});
    ASSERT_TRUE(eventually([&] { return *offers == 1; })) << "the first file's creation is offered";
    std::vector<std::string> leave{c.leave.front()};
    for (const auto& in_drive : c.leave | std::views::drop(1)) leave.push_back(at(in_drive));
    ASSERT_TRUE(run(leave).succeeded());
    first_offer.release();
    ASSERT_TRUE(eventually([&] { return *offers == 2; })) << "refused, it is offered again";

    // Bounded, so that a close that waits for the service fails the test rather than hangs it.
    const auto again = run({"timeout", "--kill-after=5", "10", "cp", outside_file("second-" + c.name, "second"), path});

    EXPECT_FALSE(again.succeeded());
    EXPECT_NE(again.err.find("Input/output error"), std::string::npos) << again.status() << ": " << again.err;
    later_offers.release();
    firm_.refuse_when({});
    copy.wait();
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, "second"); }, landing)) << "its bytes stayed pending";
    EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing));
    documents += c.kept_at ? 2 : 1;
    EXPECT_EQ(drive_->items_of("smith").size(), 2 + documents)
        << "the two folders and the documents: a removed file left nothing";
    EXPECT_EQ(output_of({"cat", path}), "second");
    if (c.kept_at) {
      EXPECT_EQ(output_of({"cat", at(*c.kept_at)}), "first");
    }
  }
}

// A file renamed while its creation was in flight leaves the document made under its first
// name there while the service refuses the rename. A new file under that first name waits for
// the rename, failing its close meanwhile, rather than be taken for the document's next version.
TEST_F(MountPendingTest, ANewFileUnderTheNameADocumentIsStillToBeRenamedFromWaitsForTheRename) {
  mount_smith_with_q1();
  const auto refusing = std::make_shared<std::atomic<bool>>(true);
  firm_.refuse_when([refusing](const tq::testing::RecordedRequest& request) -> std::optional<tq::testing::Reply> {
    const bool move = request.path().starts_with("/v1/documents/") &&
                      (request.method == "PATCH" || request.path().ends_with("/move"));
    if (!*refusing || !move) return std::nullopt;
    return tq::testing::Reply::json(503, "{}");
  });
  const auto path = at("Smith/Tax/Draft.pdf");
  {
    testing::HeldUpload held(documents_, "Draft.pdf");
    tq::testing::RunningChild copy({.program = "cp",
                                    .arguments = {outside_file("first", "first"), path},
                                    .error_file = scratch_.file("copy-err")});
    ASSERT_TRUE(held.arrived());
    ASSERT_TRUE(run({"mv", path, at("Smith/Tax/Final.pdf")}).succeeded());
    held.release();
    EXPECT_TRUE(copy.wait().succeeded());
  }
  ASSERT_TRUE(eventually([&] {
    const auto landed = item_named("smith", "Draft.pdf");
    return landed && !firm_.requests_for("PATCH", "/v1/documents/" + landed->id).empty();
  })) << "the creation landed under its first name, and the rename was refused";

  // Bounded, so that a close that waits for the service fails the test rather than hangs it.
  const auto again = run({"timeout", "--kill-after=5", "10", "cp", outside_file("second", "second"), path});

  EXPECT_FALSE(again.succeeded());
  EXPECT_NE(again.err.find("Input/output error"), std::string::npos) << again.status() << ": " << again.err;
  *refusing = false;
  EXPECT_TRUE(eventually([&] { return on_the_service("Final.pdf", "first") && on_the_service("Draft.pdf", "second"); },
                         landing));
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }, landing));
  EXPECT_EQ(drive_->items_of("smith").size(), 4u) << "the folder, Q1.pdf and the two files";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Final.pdf")}), "first");
  EXPECT_EQ(output_of({"cat", path}), "second");
}

// The document a removed file's creation made holds its name at the service until it is
// deleted: a new file under that name is made only then, whenever the service takes the
// deletion, and fails its close until then.
TEST_F(MountPendingTest, ANewFileTakesTheNameOfARemovedOnesCreationOnlyOnceWhatItMadeIsDeleted) {
  const struct {
    std::string when;
    std::string name;
    bool remounted;
  } cases[] = {
      {"its deletion refused for a while, then made", "refused.bin", false},
      {"its deletion refused until after a remount", "remounted.bin", true},
  };
  mount_smith_with_q1();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    const auto path = at("Smith/Tax/" + c.name);
    const auto first = "first " + c.name;
    const auto second = "second " + c.name;
    uploads_refused(503);
    EXPECT_FALSE(run({"cp", outside_file("first-" + c.name, first), path}).succeeded());
    ASSERT_TRUE(run({"rm", path}).succeeded());
    const auto deletions_before = deletions_asked();
    refuse_deletions();
    service_is_back();
    ASSERT_TRUE(eventually([&] { return deletions_asked() > deletions_before; }, landing))
        << "the removed file's creation landed, and the deletion of what it made was refused";
    if (c.remounted) remount();

    const auto again = run({"cp", outside_file("second-" + c.name, second), path});

    EXPECT_FALSE(again.succeeded());
    EXPECT_NE(again.err.find("Input/output error"), std::string::npos) << again.status() << ": " << again.err;
    firm_.refuse_when({});
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, second); }, landing)) << "its bytes stayed pending";
    EXPECT_TRUE(eventually([&] {
      return std::ranges::none_of(drive_->items_of("smith"),
                                  [&](const auto& item) { return item.sha256 == tq::base::sha256_hex(first); });
    }, landing)) << "what the removed file made is deleted";
    EXPECT_EQ(std::ranges::count_if(documents_.receipts(),
                                    [&](const auto& receipt) { return receipt.sha256 == tq::base::sha256_hex(first); }),
              1)
        << "the removed file's creation is made once";
    EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
    EXPECT_EQ(output_of({"cat", path}), second);
  }
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "refused.bin", "remounted.bin"}));
  EXPECT_EQ(drive_->items_of("smith").size(), 4u) << "the folder and three documents";
}

// An editor saves over one of two documents of one name through a temporary file, whose move
// onto the name the service refuses for a while; a colleague trashes the replaced document
// meanwhile, so that the service names its twin as the saved document was named. Neither the
// twin's new name nor the move that lands later takes one of the two out of the folder.
TEST_F(MountPendingTest, ASaveOverATwinTrashedMeanwhileLeavesTheOtherTwinShown) {
  smith_with_tax_folder();
  // The provider numbers twins in the order its store received them.
  add_document("d1", "smith", "Renamed.pdf", "first twin", "f1");
  mount();
  add_document("d2", "smith", "Renamed.pdf", "second twin", "f1");
  signal_working_set();
  ASSERT_TRUE(eventually([&] { return ls("Smith/Tax").size() == 2; }));
  // Moves are refused until the test lets them pass.
  const auto refusing_moves = std::make_shared<std::atomic<bool>>(true);
  firm_.refuse_when([refusing_moves](const tq::testing::RecordedRequest& request) {
    const bool move = request.path().starts_with("/v1/documents/") &&
                      (request.method == "PATCH" || request.path().ends_with("/move"));
    if (!*refusing_moves || !move) return std::optional<tq::testing::Reply>();
    return std::optional(tq::testing::Reply::json(503, "{}"));
  });
  testing::HeldUpload held(documents_, ".Renamed.pdf.sv");
  tq::testing::RunningChild copy({.program = "cp",
                                  .arguments = {outside_file("saved", "my save"), at("Smith/Tax/.Renamed.pdf.sv")},
                                  .error_file = scratch_.file("copy-err")});
  ASSERT_TRUE(held.arrived());
  output_of({"mv", at("Smith/Tax/.Renamed.pdf.sv"), at("Smith/Tax/Renamed.pdf")});
  held.release();
  ASSERT_TRUE(copy.wait().succeeded());
  ASSERT_TRUE(eventually([&] {
    const auto landed = item_named("smith", ".Renamed.pdf.sv");
    return landed && !firm_.requests_for("PATCH", "/v1/documents/" + landed->id).empty();
  })) << "the save landed under its temporary name, and its move was refused";

  // What the folder shows, name by name: its bytes.
  const auto shown = [&] {
    std::map<std::string, std::string> bytes;
    for (const auto& name : ls("Smith/Tax")) bytes[name] = output_of({"cat", at("Smith/Tax/" + name)});
    return bytes;
  };

  // A pass asks for one page at a time: a second request means the first pass is applied.
  const auto pass_over_the_working_set = [&] {
    for (int pass = 0; pass < 2; ++pass) {
      const auto asked = firm_.requests_for("GET", "/v1/drive/changes").size();
      signal_working_set();
      ASSERT_TRUE(eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > asked; }));
    }
  };

  drive_->trash_item("d1");
  ASSERT_NO_FATAL_FAILURE(pass_over_the_working_set());
  // The twin's own name is the one the save holds: it waits out of sight, as any document the
  // service names after a file not there yet, and never shows the save's bytes.
  EXPECT_EQ(shown(), (std::map<std::string, std::string>{{"Renamed.pdf", "my save"}}))
      << "the save stays where rename() put it while its move is owed";

  *refusing_moves = false;
  ASSERT_TRUE(eventually([&] { return !item_named("smith", ".Renamed.pdf.sv") && kept_records() == 0; }, landing))
      << "the move is made";
  signal_working_set();
  EXPECT_TRUE(eventually([&] {
    return shown() == std::map<std::string, std::string>{{"Renamed (2).pdf", "my save"}, {"Renamed.pdf", "second twin"}};
  })) << "as the provider names them, the twin first: " << ::testing::PrintToString(shown());
  EXPECT_EQ(drive_->items_of("smith").size(), 3u) << "the folder, the twin and the save";
  EXPECT_EQ(std::ranges::count_if(drive_->items_of("smith"), [](const auto& item) { return item.name == "Renamed.pdf"; }),
            2)
      << "the save under the name the user gave it, beside the twin";
}

TEST_F(MountPendingTest, AFileRemovedAfterTheServiceFailedToCompleteItsUploadLeavesNoUploadSession) {
  mount_smith_with_q1();
  // The bytes of each try reach the service, which fails to complete the upload: the try's
  // session is kept for the next one to resume.
  completions_fail(firm_);
  EXPECT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());
  ASSERT_TRUE(eventually([&] { return upload_sessions() == 1; })) << "kept for resuming";

  ASSERT_TRUE(run({"rm", at("Smith/Tax/Q1.pdf")}).succeeded());

  EXPECT_TRUE(eventually([&] { return !drive_->item("d1"); }, landing)) << "the document is deleted";
  EXPECT_TRUE(eventually([&] { return upload_sessions() == 0; })) << "no save of it is left to resume its session";
  firm_.refuse_when({});
}

TEST_F(MountPendingTest, AFileRemovedWhileItsSaveTravelsLeavesNoUploadSessionWhenTheCompletionFailsAfterTheDeletion) {
  mount_smith_with_q1();
  testing::HeldUpload held(documents_, [](const tq::testing::UploadSession&) { return true; });
  completions_fail(firm_);
  const auto edited = outside_file("Q1.pdf", "edited");
  auto save = std::async(std::launch::async, [&] { return run({"cp", edited, at("Smith/Tax/Q1.pdf")}); });
  ASSERT_TRUE(held.arrived()) << "the save's bytes reach the service";

  ASSERT_TRUE(run({"rm", at("Smith/Tax/Q1.pdf")}).succeeded());
  ASSERT_TRUE(eventually([&] { return !drive_->item("d1"); }, landing)) << "the document is deleted";
  // The service takes the bytes only now, after the deletion, and fails to complete the upload.
  held.release();
  save.wait();

  EXPECT_TRUE(eventually([&] { return upload_sessions() == 0; })) << "no save of it is left to resume its session";
  firm_.refuse_when({});
}

TEST_F(MountPendingTest, ASaveOfADocumentAColleagueTrashedLeavesNoUploadSessionOnceItIsTriedAgain) {
  mount_smith_with_q1();
  completions_fail(firm_);
  EXPECT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());
  ASSERT_TRUE(eventually([&] { return upload_sessions() == 1; })) << "kept for resuming";

  drive_->trash_item("d1");
  signal_working_set();

  EXPECT_TRUE(eventually([&] { return upload_sessions() == 0; }, landing))
      << "the next try, refused as the document is gone, leaves no session to resume";
  firm_.refuse_when({});
}

TEST_F(MountPendingTest, AFileTheServiceRefusesForGoodIsKept) {
  mount_smith_with_q1();
  uploads_refused(422);

  EXPECT_FALSE(run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")}).succeeded());
  remount();
  service_is_back();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_FALSE(item_named("smith", "W3.pdf")) << "not sent again";
  ASSERT_EQ(kept_records(), 1u);
  std::string kept;
  for (const auto& entry : std::filesystem::directory_iterator(replica() / "pending")) {
    if (entry.path().extension() != ".item") kept = tq::testing::read_file(entry.path());
  }
  EXPECT_EQ(kept, "xyz");
}

TEST_F(MountPendingTest, UnmountingWaitsForASendInFlightAndKeepsAFileStillOpenAside) {
  mount_smith_with_q1();
  std::promise<void> arrived;
  std::atomic<bool> held{false};
  documents_.on_file_bytes([&](std::string_view upload, std::uint64_t) {
    if (documents_.session(upload)->file_name != "Sent.pdf" || held.exchange(true)) return;
    arrived.set_value();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  });
  auto writer = hold_open("Smith/Tax/Open.txt", "partial");
  tq::testing::RunningChild copy({.program = "cp",
                                  .arguments = {outside_file("Sent.pdf", "sent"), at("Smith/Tax/Sent.pdf")},
                                  .error_file = scratch_.file("copy-err")});
  ASSERT_EQ(arrived.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  host_->unmount();

  documents_.on_file_bytes({});
  EXPECT_TRUE(on_the_service("Sent.pdf", "sent")) << "the send in flight ended first";
  const auto copied = copy.wait();
  EXPECT_TRUE(copied.succeeded()) << copied.err;
  let_go(writer);
  const auto log = remount_logging();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Open.txt", "Q1.pdf", "Sent.pdf"}));
  EXPECT_EQ(kept_with("\"closed\":false"), std::vector<std::string>{"partial"});
  EXPECT_NE(log.find("Open.txt at "), std::string::npos) << log;
  EXPECT_FALSE(item_named("smith", "Open.txt"));
}

TEST_F(MountPendingTest, BytesNeverClosedAreKeptButNotSentAfterARemount) {
  struct Case {
    std::string name;
    std::string written;
    // What the service and the mount hold afterwards; none when the file was new.
    std::optional<std::string> last_closed;
  };
  const std::vector<Case> cases{{"Q1.pdf", "par", "abc"}, {"New.txt", "half", std::nullopt}};
  mount_smith_with_q1();
  // Fetched first, so that no download runs while it is written.
  output_of({"cat", at("Smith/Tax/Q1.pdf")});
  std::vector<HeldOpen> writers;
  for (const auto& c : cases) writers.push_back(hold_open("Smith/Tax/" + c.name, c.written));

  host_->unmount();
  for (auto& writer : writers) let_go(writer);
  const auto log = remount_logging();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  EXPECT_EQ(kept_with("\"closed\":false"), (std::vector<std::string>{"half", "par"}));
  EXPECT_TRUE(documents_.receipts().empty()) << "nothing sent";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(log.find(c.name + " at "), std::string::npos) << "listed at mount: " << log;
    if (c.last_closed) {
      EXPECT_TRUE(on_the_service(c.name, *c.last_closed));
      EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), *c.last_closed);
    } else {
      EXPECT_FALSE(item_named("smith", c.name));
      EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), c.written) << "listed at its place";
    }
  }
  EXPECT_NE(log.find("not closed"), std::string::npos) << log;
}

TEST_F(MountPendingTest, AnEmptiedFileWhoseCloseTheMountSawReachesTheServiceThoughItsReleaseNeverCame) {
  // The host hears of an emptied file's last close only as the kernel releases it, a moment
  // after close() returned: an unmount or a kill in that moment cuts the release. Here a
  // second descriptor keeps the file from being released until the mount has gone.
  struct Case {
    std::string name;
    bool was_on_the_service;
  };
  const std::vector<Case> cases{{"Q1.pdf", true}, {"New.txt", false}};
  mount_smith_with_q1();
  output_of({"cat", at("Smith/Tax/Q1.pdf")});
  std::vector<HeldOpen> holders;
  for (const auto& c : cases) holders.push_back(hold("exec 3>\"$1\" && exec 5>&3 && exec 5>&-", "Smith/Tax/" + c.name, ""));

  host_->unmount();
  for (auto& holder : holders) let_go(holder);
  remount();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, ""); }, landing)) << "emptied, then closed";
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), "");
    if (c.was_on_the_service) {
      EXPECT_EQ(item_named("smith", c.name)->id, "d1") << "a new version, not a new document";
    }
  }
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
}

TEST_F(MountPendingTest, ARetryNeverSendsAFileWhileItIsWrittenAndSendsItOnceClosed) {
  mount_smith_with_q1();
  uploads_refused(503);
  EXPECT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());
  auto writer = hold_open("Smith/Tax/Q1.pdf", "par");
  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "edited"); }, landing))
      << "the retry sends what was closed";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(on_the_service("Q1.pdf", "edited")) << "nothing of the writer's sent while it holds the file";

  let_go(writer);
  EXPECT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "par"); }, landing));
  EXPECT_TRUE(eventually([&] { return kept_records() == 0; }));
}

TEST_F(MountPendingTest, AFileCountsAsClosedOnlyOnceNoWriterHoldsItOpen) {
  struct Case {
    std::string other;
    std::function<HeldOpen()> hold;
    // What the service holds after the append, an unmount while the other is open, and a remount.
    std::string on_the_service;
    // The bytes never closed that are kept then: a later save of the document ends them.
    std::vector<std::string> kept_unclosed;
  };
  const std::vector<Case> cases{
      {"a writer", [&] { return hold_open("Smith/Tax/Q1.pdf", "half"); }, "abc", {"halfwhole"}},
      {"a reader", [&] { return hold_reading("Smith/Tax/Q1.pdf"); }, "abcwhole", {}},
  };
  mount_smith_with_q1();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.other);
    auto other = c.hold();

    output_of({"sh", "-c", "printf whole >> \"$1\"", "sh", at("Smith/Tax/Q1.pdf")});
    host_->unmount();
    let_go(other);
    remount();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    EXPECT_TRUE(on_the_service("Q1.pdf", c.on_the_service));
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), c.on_the_service);
    EXPECT_EQ(kept_with("\"closed\":false"), c.kept_unclosed);
  }
}

TEST_F(MountPendingTest, NoEmptyVersionReachesTheServiceFromAShellRedirection) {
  struct Case {
    std::string script;
    std::string name;
    std::string sent;
  };
  // The shell opens the file, moves the descriptor to 1 and closes the first one, before the
  // command writes anything; `:` writes nothing at all.
  const std::vector<Case> cases{
      {"printf mine > \"$1\"", "Q1.pdf", "mine"},
      {"printf new > \"$1\"", "New.txt", "new"},
      {"cat \"$2\" > \"$1\"", "Q1.pdf", "catted"},
      {": > \"$1\"", "Q1.pdf", ""},
  };
  mount_smith_with_q1();
  const auto source = outside_file("source", "catted");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    const auto before = documents_.receipts().size();

    output_of({"sh", "-c", c.script, "sh", at("Smith/Tax/" + c.name), source});

    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, c.sent); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto receipts = documents_.receipts();
    ASSERT_EQ(receipts.size(), before + 1) << "one version, no empty one before it";
    EXPECT_EQ(receipts.back().sha256, tq::base::sha256_hex(c.sent));
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + c.name)}), c.sent);
  }
}

TEST_F(MountPendingTest, EverySaveFromAnOpenFileThatSomeoneElseOvertookIsRefusedAndKeptAside) {
  struct Case {
    std::string how;
    std::string script;
    // Bytes set aside last, in place of the other's version.
    std::string kept;
  };
  const std::vector<Case> cases{
      {"a shell's redirection", "printf mine > \"$1\"", "mine"},
      {"a descriptor handed on after a write", "exec 3>\"$1\"; printf one >&3; exec 4>&3; exec 3>&-; printf two >&4",
       "onetwo"},
      {"a write after an fsync",
       "exec 3>\"$1\"; printf one >&3; perl -MIO::Handle -e 'IO::Handle->new_from_fd(3, \"w\")->sync'; printf two >&3",
       "onetwo"},
  };
  // The host hears of the other save only when its own is refused.
  mount_smith_with_q1(testing::never_on_its_own);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.how);
    const auto theirs = "theirs " + std::to_string(i);
    drive_->set_content("d1", theirs);
    drive_->replace_content("d1", static_cast<std::int64_t>(theirs.size()), tq::base::sha256_hex(theirs));

    output_of({"sh", "-c", c.script, "sh", at("Smith/Tax/Q1.pdf")});

    EXPECT_TRUE(eventually([&] {
      const auto kept = kept_with("refusal");
      return std::find(kept.begin(), kept.end(), c.kept) != kept.end();
    })) << "kept aside";
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(on_the_service("Q1.pdf", theirs)) << "their version stays";
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), theirs);
  }
}

TEST_F(MountPendingTest, BytesKeptAsideAreNotChangedByLaterWrites) {
  struct Case {
    std::string why;
    std::string name;
    std::function<void()> refuse;
    std::string kept;
    std::string written_later;
  };
  const std::vector<Case> cases{
      {"refused for good", "W3.pdf", [&] { uploads_refused(422); }, "xyz", "second"},
      {"overtaken by someone else's save", "Q1.pdf",
       [&] {
         output_of({"cat", at("Smith/Tax/Q1.pdf")});
         drive_->replace_content("d1", 6, tq::base::sha256_hex("theirs"));
         drive_->set_content("d1", "theirs");
       },
       "mine", "again"},
  };
  // The host hears of the other save only when its own is refused.
  mount_smith_with_q1(testing::never_on_its_own);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    c.refuse();
    run({"cp", outside_file(c.name, c.kept), at("Smith/Tax/" + c.name)});
    service_is_back();
    const auto kept = kept_with("refusal");
    ASSERT_NE(std::find(kept.begin(), kept.end(), c.kept), kept.end());

    output_of({"sh", "-c", "printf %s \"$2\" > \"$1\"", "sh", at("Smith/Tax/" + c.name), c.written_later});

    const auto still_kept = kept_with("refusal");
    EXPECT_NE(std::find(still_kept.begin(), still_kept.end(), c.kept), still_kept.end());
    EXPECT_EQ(still_kept.size(), kept.size());
    EXPECT_TRUE(eventually([&] { return on_the_service(c.name, c.written_later); }, landing));
  }
}

TEST_F(MountPendingTest, LeftoversOfAKilledHostAreKeptAndNoNewFileMeetsThem) {
  struct Leftover {
    std::string name;
    std::string bytes;
    bool reported;
  };
  const std::vector<Leftover> leftovers{{"1", "orphan bytes", true},
                                        {"2.copy", "half a copy", false},
                                        {"3.item.tmp-00ff", "{\"par", false}};
  mount_smith_with_q1();
  uploads_refused(503);
  host_->unmount();
  host_.reset();
  for (const auto& leftover : leftovers) tq::testing::write_file(replica() / "pending" / leftover.name, leftover.bytes);

  ::testing::internal::CaptureStderr();
  mount_host();
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")}).succeeded());
  service_is_back();

  EXPECT_TRUE(eventually([&] { return on_the_service("W3.pdf", "xyz"); }, landing));
  for (const auto& leftover : leftovers) {
    SCOPED_TRACE(leftover.name);
    EXPECT_EQ(tq::testing::read_file(replica() / "pending" / leftover.name), leftover.bytes);
    const auto reported = log.find("recovered bytes found without a record at " +
                                   (replica() / "pending" / leftover.name).string() + ";");
    EXPECT_EQ(reported != std::string::npos, leftover.reported) << log;
  }
  EXPECT_EQ(kept_with("recovered"), std::vector<std::string>{"orphan bytes"});
  const auto next_log = remount_logging();
  EXPECT_NE(next_log.find((replica() / "pending" / "1").string() + ", kept aside: recovered"), std::string::npos)
      << "listed at every mount: " << next_log;
}

TEST_F(MountPendingTest, FilesExcludedFromSyncStayLocalAcrossARemount) {
  const std::vector<std::pair<std::string, std::string>> local_files{{"notes.tmp", "my notes"},
                                                                     {"~$Q1.docx", "owner lock"}};
  mount_smith_with_q1();
  for (const auto& [name, bytes] : local_files) {
    EXPECT_TRUE(run({"cp", outside_file(name, bytes), at("Smith/Tax/" + name)}).succeeded()) << name;
  }

  remount();

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "notes.tmp", "~$Q1.docx"}));
  for (const auto& [name, bytes] : local_files) {
    SCOPED_TRACE(name);
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + name)}), bytes);
    EXPECT_FALSE(item_named("smith", name)) << "kept here only";
  }
  output_of({"rm", at("Smith/Tax/~$Q1.docx")});
  output_of({"mv", at("Smith/Tax/notes.tmp"), at("Smith/Tax/notes.txt")});
  EXPECT_TRUE(eventually([&] { return on_the_service("notes.txt", "my notes"); }, landing));

  remount();

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "notes.txt"}));
}

}  // namespace
}  // namespace zarvel::drive

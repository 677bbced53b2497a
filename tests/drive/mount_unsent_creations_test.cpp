// New files of the mounted Drive moved while their creation is in flight and cut by an unmount:
// each reaches the service once, where the user last put it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/held_upload.hpp"
#include "support/mount_fixture.hpp"
#include "support/stalled_route.hpp"

namespace zarvel::drive {
namespace {

class MountUnsentCreationsTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1) and an empty folder Inbox (f2); Baker: an empty folder Files (b1).
  void ready() {
    smith_with_tax_folder();
    drive_->add_item(folder("f2", "smith", "Inbox"));
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    drive_->add_client({.id = "baker", .name = "Baker"});
    drive_->add_item(folder("b1", "baker", "Files"));
    mount();
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  // The names of a client's items on the service, sorted.
  std::vector<std::string> names_of(const std::string& account) const {
    std::vector<std::string> names;
    for (const auto& item : drive_->items_of(account)) names.push_back(item.name);
    std::ranges::sort(names);
    return names;
  }

  // The names starting with `stem` of the items the service holds in Smith's Inbox, and of
  // those the folder shows, sorted.
  std::vector<std::string> on_the_service_in_inbox(const std::string& stem) const {
    std::vector<std::string> names;
    for (const auto& item : drive_->items_of("smith")) {
      if (item.parent_id == "f2" && item.name.starts_with(stem)) names.push_back(item.name);
    }
    std::ranges::sort(names);
    return names;
  }
  std::vector<std::string> shown_in_inbox(const std::string& stem) {
    auto names = ls("Smith/Inbox");
    std::erase_if(names, [&](const std::string& name) { return !name.starts_with(stem); });
    return names;
  }

  // Whether the service holds `bytes` as the document of `account` named `name` in `folder`.
  bool on_the_service(const std::string& account, const std::string& folder, const std::string& name,
                      const std::string& bytes) const {
    const auto item = item_named(account, name);
    return item && item->parent_id == folder && item->sha256 == tq::base::sha256_hex(bytes);
  }

  // Starts copying a new file into the Drive, whose creation's scan goes on until
  // `scan_ends`, so that an unmount cuts it; waits until its bytes are at the service.
  std::unique_ptr<tq::testing::RunningChild> copy_held_in_the_scan(const std::string& name, const std::string& bytes,
                                                                   const std::string& relative) {
    documents_.settle_on_complete(false);
    documents_.scanning_reads(std::nullopt);
    auto copy = std::make_unique<tq::testing::RunningChild>(
        tq::testing::ChildProgram{.program = "cp",
                                  .arguments = {outside_file(name, bytes), at(relative)},
                                  .error_file = scratch_.file("copy-err-" + name)});
    EXPECT_TRUE(eventually([&] {
      const auto session = documents_.session("up-1");
      return session && session->completions > 0;
    })) << "the creation's bytes reached the service";
    return copy;
  }
  // Remounts, and waits until the file is sent again after the mount, its scan going on.
  void remount_and_send_again(tq::testing::RunningChild& copy) {
    const auto reads_before = documents_.session("up-1")->status_reads;
    remount();
    copy.wait();
    ASSERT_TRUE(eventually([&] { return documents_.session("up-1")->status_reads > reads_before; }))
        << "sent again after the mount";
  }
  // A cut creation of Smith/Tax/Memo.pdf, moved to Smith/Inbox before the remount, sent again
  // after it, and landed in Tax; the service's move of it to Inbox waits on `move`. Inbox is
  // listed while the send is in flight when `inbox_seen`, and `meanwhile` runs then; Tax is not
  // listed since the remount.
  void moved_within_its_client_and_landed(const testing::StalledRoute& move, bool inbox_seen = true,
                                          const std::function<void()>& meanwhile = {}) {
    unmount_wait_ = std::chrono::milliseconds(300);
    ready();
    auto copy = copy_held_in_the_scan("Memo.pdf", "memo", "Smith/Tax/Memo.pdf");
    output_of({"mv", at("Smith/Tax/Memo.pdf"), at("Smith/Inbox/Memo.pdf")});
    const auto move_asked = std::make_shared<std::atomic<bool>>(false);
    firm_.refuse_when([move_asked, hold = move.holder()](const tq::testing::RecordedRequest& request) {
      if (request.method == "POST" && request.path().ends_with("/move")) {
        *move_asked = true;
        hold();
      }
      return std::optional<tq::testing::Reply>();
    });

    ASSERT_NO_FATAL_FAILURE(remount_and_send_again(*copy));
    if (inbox_seen) {
      EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Memo.pdf"}));
    }
    if (meanwhile) meanwhile();
    documents_.scanning_reads(0);
    ASSERT_TRUE(eventually([&] { return move_asked->load(); })) << "landed in Tax, and moved on from there";
  }
  // How many documents named `name` the service holds in Smith's Tax, of those holding `bytes`
  // (any when empty).
  std::size_t on_the_service_in_tax(const std::string& name, const std::string& bytes) const {
    return static_cast<std::size_t>(std::ranges::count_if(drive_->items_of("smith"), [&](const auto& item) {
      return item.parent_id == "f1" && item.name == name && (bytes.empty() || item.sha256 == tq::base::sha256_hex(bytes));
    }));
  }
  std::size_t tax_holds(const std::string& name) const { return on_the_service_in_tax(name, ""); }
  // The permission bits Smith/Inbox/Memo.pdf shows, or the error of stat.
  std::string mode_in_inbox() {
    const auto outcome = run({"stat", "-c", "%a", at("Smith/Inbox/Memo.pdf")});
    return outcome.succeeded() ? outcome.out : outcome.err;
  }
  // The same, and ends the scan then.
  void remount_and_end_the_scan(tq::testing::RunningChild& copy) {
    ASSERT_NO_FATAL_FAILURE(remount_and_send_again(copy));
    documents_.scanning_reads(0);
  }
};

TEST_F(MountUnsentCreationsTest, ACutCreationOfAFileMovedToAnotherClientLandsThereAfterTheRemount) {
  unmount_wait_ = std::chrono::milliseconds(300);
  ready();
  auto copy = copy_held_in_the_scan("Memo.pdf", "memo", "Smith/Tax/Memo.pdf");
  output_of({"mv", at("Smith/Tax/Memo.pdf"), at("Baker/Files/")});

  remount_and_end_the_scan(*copy);

  EXPECT_TRUE(eventually([&] {
    return on_the_service("baker", "b1", "Memo.pdf", "memo") && !item_named("smith", "Memo.pdf");
  })) << "moved as mv moves between two file systems; the first client holds: "
               << ::testing::PrintToString(names_of("smith"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Baker/Files"), (std::vector<std::string>{"Memo.pdf"}));
}

// The same move over a document of the other client, whose folder the next mount lists while
// the creation is sent again: the creation lands in the first client's folder, and only the
// copy made where the user put it takes the replaced document's place, once it is there.
TEST_F(MountUnsentCreationsTest, ACutCreationMovedOverAnotherClientsDocumentReplacesItOnlyOnceCopiedThere) {
  unmount_wait_ = std::chrono::milliseconds(300);
  ready();
  add_document("b2", "baker", "Memo.pdf", "old memo", "b1");
  signal_working_set();
  ASSERT_TRUE(eventually([&] { return ls("Baker/Files") == std::vector<std::string>{"Memo.pdf"}; }));
  auto copy = copy_held_in_the_scan("Memo.pdf", "memo", "Smith/Tax/Memo.pdf");
  output_of({"mv", at("Smith/Tax/Memo.pdf"), at("Baker/Files/Memo.pdf")});

  ASSERT_NO_FATAL_FAILURE(remount_and_send_again(*copy));
  // Listed while that send is in flight.
  EXPECT_EQ(ls("Baker/Files"), (std::vector<std::string>{"Memo.pdf"}));
  testing::HeldUpload copied(documents_, [](const tq::testing::UploadSession& session) {
    return session.folder_id == "b1";
  });
  documents_.scanning_reads(0);

  ASSERT_TRUE(copied.arrived()) << "made anew where the user put it";
  EXPECT_TRUE(drive_->item("b2")) << "the replaced document stays until the copy is there";
  copied.release();
  EXPECT_TRUE(eventually([&] {
    return on_the_service("baker", "b1", "Memo.pdf", "memo") && !drive_->item("b2") && !item_named("smith", "Memo.pdf");
  })) << "Baker holds " << ::testing::PrintToString(names_of("baker")) << ", Smith holds "
      << ::testing::PrintToString(names_of("smith"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Baker/Files"), (std::vector<std::string>{"Memo.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Baker/Files/Memo.pdf")}), "memo");
}

// Written again while that send is in flight, the file's new bytes wait for the document to
// be where the user put it: saved where the creation landed, they would make a version of the
// document there, which a move the service makes only by copying (into another client's
// folder) leaves behind. The change passes made while the move runs tell of the document where
// it landed, in a folder this mount has not listed: the file stays where the user put it, with
// what is written to it.
TEST_F(MountUnsentCreationsTest, ACutCreationMovedAndWrittenAgainIsSavedOnlyOnceMovedWhereTheUserPutIt) {
  testing::StalledRoute move;
  std::optional<tq::testing::RunningChild> append;
  // Appended to once listed, while that send is in flight.
  ASSERT_NO_FATAL_FAILURE(moved_within_its_client_and_landed(move, /*inbox_seen=*/true, [&] {
    append.emplace(tq::testing::ChildProgram{
        .program = "sh",
        .arguments = {"-c", "printf ' more' >> \"$1\"", "sh", at("Smith/Inbox/Memo.pdf")},
        .error_file = scratch_.file("append-err")});
  }));

  EXPECT_FALSE(eventually([&] { return on_the_service("smith", "f1", "Memo.pdf", "memo more"); },
                          std::chrono::seconds(2)))
      << "saved where the creation landed while the move ran";
  move.release();
  firm_.refuse_when({});
  append->wait();
  EXPECT_TRUE(eventually([&] { return on_the_service("smith", "f2", "Memo.pdf", "memo more"); }))
      << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Inbox/Memo.pdf")}), "memo more");
}

// Moved within its client instead, the file shows where the user put it while the service
// moves the document there from where the creation landed, a change pass meanwhile included.
TEST_F(MountUnsentCreationsTest, ACutCreationMovedWithinItsClientShowsWhereTheUserPutItWhileMovedThere) {
  testing::StalledRoute move;
  ASSERT_NO_FATAL_FAILURE(moved_within_its_client_and_landed(move));

  signal_working_set();
  signal_working_set();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Memo.pdf"}));
  move.release();
  firm_.refuse_when({});
  EXPECT_TRUE(eventually([&] { return on_the_service("smith", "f2", "Memo.pdf", "memo"); }))
      << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Memo.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Inbox/Memo.pdf")}), "memo");
}

// A change pass that tells of the document where it landed, in that folder not listed since the
// remount, while the move is stalled: the file stays where the user put it, and takes the change.
TEST_F(MountUnsentCreationsTest, ACutCreationMovedWithinItsClientStaysThereWhenAChangeTellsOfItWhereItLanded) {
  testing::StalledRoute move;
  ASSERT_NO_FATAL_FAILURE(moved_within_its_client_and_landed(move));
  const auto landed = item_named("smith", "Memo.pdf");
  ASSERT_TRUE(landed && landed->parent_id == "f1");

  drive_->set_read_only(landed->id, true);
  signal_working_set();
  EXPECT_TRUE(eventually([&] { return mode_in_inbox() == "444\n"; })) << mode_in_inbox();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  // Writable again before the service makes the move.
  drive_->set_read_only(landed->id, false);
  signal_working_set();
  EXPECT_TRUE(eventually([&] { return mode_in_inbox() == "644\n"; })) << mode_in_inbox();
  move.release();
  firm_.refuse_when({});
  EXPECT_TRUE(eventually([&] { return on_the_service("smith", "f2", "Memo.pdf", "memo"); }))
      << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Memo.pdf"}));
}

// Landed before any folder showed the file, the document stays out of the folder it landed in
// while the service moves it, listed or told of there, and the file shows where the user put it.
TEST_F(MountUnsentCreationsTest, ACutCreationMovedWithinItsClientAndLandedUnseenShowsOnlyWhereTheUserPutIt) {
  testing::StalledRoute move;
  ASSERT_NO_FATAL_FAILURE(moved_within_its_client_and_landed(move, /*inbox_seen=*/false));

  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Memo.pdf"}));
  signal_working_set();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  move.release();
  firm_.refuse_when({});
  EXPECT_TRUE(eventually([&] { return on_the_service("smith", "f2", "Memo.pdf", "memo"); }))
      << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Memo.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Inbox/Memo.pdf")}), "memo");
}

// A new file saved through a temporary name over a document, its creation refused until a
// remount: the next mount sends its record, and the service names the document it makes apart
// from the replaced one while that one's deletion is in flight. The user's name stays on the
// file the user saved, and what is written to it goes to that same document, whether no folder
// showed it or the folder was listed while its record was sent.
TEST_F(MountUnsentCreationsTest, ASaveOverADocumentLandingBesideItKeepsTheUsersNameUntilThatDocumentIsDeleted) {
  ready();
  const struct {
    std::string what;
    std::string stem;
    bool listed;
  } cases[] = {
      {"no folder shows it", "Q2", false},
      {"the folder is listed while its record is sent", "Q3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto name = c.stem + ".pdf";
    const auto path = "Smith/Tax/" + name;
    add_document("old-" + c.stem, "smith", name, "old", "f1");
    signal_working_set();
    ASSERT_TRUE(eventually([&] { return std::ranges::count(ls("Smith/Tax"), name) == 1; }));
    // The replaced document's deletion stays in flight until the user has written to the file.
    testing::StalledRoute deletion;
    firm_.refuse_when([hold = deletion.holder()](const tq::testing::RecordedRequest& request) {
      if (request.method == "DELETE" && request.path().starts_with("/v1/documents/")) hold();
      return std::optional<tq::testing::Reply>();
    });
    firm_.always("POST", "/v1/documents/uploads", tq::testing::Reply::json(429, "{}"));
    run({"sh", "-c", "printf saved > \"$1\" && mv \"$1\" \"$2\"", "sh", at("Smith/Tax/." + c.stem + ".tmp"),
         at(path)});
    remount();
    std::optional<testing::HeldUpload> record;
    if (c.listed) record.emplace(documents_, name);
    firm_.unscript("POST", "/v1/documents/uploads");
    if (c.listed) {
      ASSERT_TRUE(record->arrived());
      ls("Smith/Tax");
      record->release();
    }
    ASSERT_TRUE(eventually([&] { return on_the_service_in_tax(name, "saved") == 1; }));

    const auto shown = [&] {
      const auto outcome = run({"cat", at(path)});
      return outcome.succeeded() ? outcome.out : outcome.err;
    };
    EXPECT_TRUE(eventually([&] { return shown() == "saved"; })) << shown() << ::testing::PrintToString(ls("Smith/Tax"));
    output_of({"sh", "-c", "printf written > \"$1\"", "sh", at(path)});
    EXPECT_TRUE(eventually([&] { return on_the_service_in_tax(name, "written") == 1; }))
        << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
    EXPECT_EQ(on_the_service_in_tax(name, "saved"), 0) << "written to the document the user saved";
    deletion.release();
    firm_.refuse_when({});
    EXPECT_TRUE(eventually([&] { return !drive_->item("old-" + c.stem); })) << "the replaced document is deleted";
    EXPECT_TRUE(eventually([&] { return tax_holds(name) == 1; }))
        << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
    EXPECT_EQ(std::ranges::count(ls("Smith/Tax"), name), 1) << ::testing::PrintToString(ls("Smith/Tax"));
    EXPECT_FALSE(std::ranges::any_of(ls("Smith/Tax"), [&](const std::string& entry) {
      return entry.starts_with(c.stem) && entry != name;
    })) << ::testing::PrintToString(ls("Smith/Tax"));
    EXPECT_EQ(output_of({"cat", at(path)}), "written");
  }
}

// The core goes on with a creation an unmount cut, and reads its bytes only after the next
// mount has written files of its own, whose inode numbers start again from the same one: it
// must never send one of those files' bytes as the cut file's.
TEST_F(MountUnsentCreationsTest, ACutCreationNeverSendsTheBytesOfAFileTheNextMountWrote) {
  unmount_wait_ = std::chrono::milliseconds(0);
  ready();
  std::mutex mutex;
  std::condition_variable released;
  bool held = false;
  bool release = false;
  firm_.refuse_when([&](const tq::testing::RecordedRequest& request) -> std::optional<tq::testing::Reply> {
    if (request.method != "POST" || request.path() != "/v1/documents/uploads") return std::nullopt;
    std::unique_lock lock(mutex);
    if (held) return std::nullopt;
    held = true;
    released.notify_all();
    released.wait(lock, [&] { return release; });
    return std::nullopt;
  });
  auto copy = std::make_unique<tq::testing::RunningChild>(
      tq::testing::ChildProgram{.program = "cp",
                                .arguments = {outside_file("Memo.pdf", "memo bytes 0"), at("Smith/Tax/Memo.pdf")},
                                .error_file = scratch_.file("copy-err")});
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(released.wait_for(lock, std::chrono::seconds(30), [&] { return held; })) << "the creation was sent";
  }

  remount();
  copy->wait();
  for (int file = 1; file <= 6; ++file) {
    const auto name = "Other " + std::to_string(file) + ".pdf";
    output_of({"cp", outside_file(name, "othr bytes " + std::to_string(file)), at("Smith/Inbox/" + name)});
  }
  {
    std::scoped_lock lock(mutex);
    release = true;
    released.notify_all();
  }

  EXPECT_TRUE(eventually([&] { return on_the_service("smith", "f1", "Memo.pdf", "memo bytes 0"); }))
      << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
  firm_.refuse_when({});
}

// The file's record is read back by the next mount, which shows it and sends it: the user's
// move to another client, made before that send lands, stands.
TEST_F(MountUnsentCreationsTest, ACreationSentAgainAfterTheRemountOfAFileMovedToAnotherClientLandsThere) {
  unmount_wait_ = std::chrono::milliseconds(0);
  creation_hold_ = std::chrono::milliseconds(300);
  ready();
  firm_.always("POST", "/v1/documents/uploads", tq::testing::Reply::json(429, "{}"));
  output_of({"cp", outside_file("Notes.txt", "notes"), at("Smith/Tax/Notes.txt")});
  ASSERT_TRUE(eventually([&] { return !firm_.requests_for("POST", "/v1/documents/uploads").empty(); }));

  remount();
  output_of({"mv", at("Smith/Tax/Notes.txt"), at("Baker/Files/Q2.pdf")});
  firm_.unscript("POST", "/v1/documents/uploads");

  EXPECT_TRUE(eventually([&] {
    return on_the_service("baker", "b1", "Q2.pdf", "notes") && !item_named("smith", "Notes.txt");
  })) << "the first client holds: " << ::testing::PrintToString(names_of("smith"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_EQ(ls("Baker/Files"), (std::vector<std::string>{"Q2.pdf"}));
}

// A file removed while its creation is sent: what the creation makes is deleted at the service,
// however long the service refuses that deletion.
TEST_F(MountUnsentCreationsTest, AFileRemovedWhileItsCreationIsSentLeavesNothingOnTheServiceOnceItTakesDeletions) {
  ready();
  auto copy = copy_held_in_the_scan("Memo.pdf", "memo", "Smith/Tax/Memo.pdf");
  ASSERT_TRUE(run({"rm", at("Smith/Tax/Memo.pdf")}).succeeded());
  refuse_deletions();

  documents_.scanning_reads(0);
  copy->wait();
  ASSERT_TRUE(eventually([&] { return deletions_asked() >= 2; })) << "the deletion of what it made is tried again";
  firm_.refuse_when({});

  EXPECT_TRUE(eventually([&] { return !item_named("smith", "Memo.pdf"); }))
      << "the service holds in Smith: " << ::testing::PrintToString(names_of("smith"));
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_empty(replica() / "pending"); }));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
}

// Two saves through temporary names over a new file the service keeps refusing, an unmount
// between them: each save withdraws the creation before it, all offered at one place. A
// withdrawn creation waiting for the one before it to end must not wait for itself, and each
// ends only once the one before deleted what it made: the last bytes reach the service, alone,
// and no record is left.
TEST_F(MountUnsentCreationsTest, SavesOverANewFileWhoseCreationsAreWithdrawnAcrossAnUnmountReachTheService) {
  unmount_wait_ = std::chrono::milliseconds(0);
  creation_hold_ = std::chrono::milliseconds(300);
  ready();
  firm_.always("POST", "/v1/documents/uploads", tq::testing::Reply::json(429, "{}"));
  const auto in_inbox = [&](const std::string& script) {
    output_of({"sh", "-c", "cd \"$1\" && " + script, "sh", at("Smith/Inbox")});
  };
  in_inbox("printf first > Lease.pdf");
  ASSERT_TRUE(eventually([&] { return !firm_.requests_for("POST", "/v1/documents/uploads").empty(); }));
  in_inbox("printf second > .t1 && mv .t1 Lease.pdf");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));

  remount();
  in_inbox("printf third > .t2 && mv .t2 Lease.pdf");
  firm_.unscript("POST", "/v1/documents/uploads");

  EXPECT_TRUE(eventually([&] { return on_the_service("smith", "f2", "Lease.pdf", "third"); }))
      << "the last save reaches the service";
  EXPECT_TRUE(eventually([&] { return std::filesystem::is_empty(replica() / "pending"); }))
      << "every withdrawn creation ends";
  EXPECT_EQ(names_of("smith"), (std::vector<std::string>{"Inbox", "Lease.pdf", "Q1.pdf", "Tax"}))
      << "what each withdrawn creation made is deleted";
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Lease.pdf"}));
}

// A new file renamed after its creation was first offered is offered there again after the
// remount, and its document then takes the name the user gave it. What the user does to the
// file meanwhile, while the creation lands or while the document takes its name, stands: the
// service ends holding exactly what the user left, once, under that name, and the folder shows
// just that.
TEST_F(MountUnsentCreationsTest, WhatTheUserDoesWhileACreationTakesItsNameStands) {
  unmount_wait_ = std::chrono::milliseconds(0);
  creation_hold_ = std::chrono::milliseconds(300);
  ready();
  enum class While { the_creation_lands, it_takes_its_name };
  const struct {
    std::string what;
    While when;
    // Run in Smith/Inbox on the name the user gave the file ($1).
    std::string action;
    // What the user leaves under that name; none when nothing.
    std::optional<std::string> left;
  } cases[] = {
      {"removed while the creation lands", While::the_creation_lands, "rm \"$1\"", std::nullopt},
      {"removed and written again while the creation lands", While::the_creation_lands,
       "rm \"$1\" && printf again > \"$1\"", "again"},
      {"written over while the creation lands", While::the_creation_lands, "printf again > \"$1\"", "again"},
      {"left alone while it takes its name", While::it_takes_its_name, "ls >/dev/null", "first"},
      {"removed while it takes its name", While::it_takes_its_name, "rm \"$1\"", std::nullopt},
      {"removed and written again while it takes its name", While::it_takes_its_name,
       "rm \"$1\" && printf again > \"$1\"", "again"},
      {"written over while it takes its name", While::it_takes_its_name, "printf again > \"$1\"", "again"},
  };
  char stem = 'A';
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case's file has names of its own, which the others' do not start with.
    const auto lease = std::string("Lease ") + stem++;
    const auto offered = lease + ".pdf";
    const auto named = lease + " signed.pdf";
    const auto uploads_tried = firm_.requests_for("POST", "/v1/documents/uploads").size();
    // Refused with an answer the core hands back at once, so that no upload of it runs on
    // across the remount.
    firm_.always("POST", "/v1/documents/uploads", tq::testing::Reply::json(503, "{}"));
    output_of({"cp", outside_file(offered, "first"), at("Smith/Inbox/" + offered)});
    ASSERT_TRUE(eventually([&] { return firm_.requests_for("POST", "/v1/documents/uploads").size() > uploads_tried; }));
    output_of({"mv", at("Smith/Inbox/" + offered), at("Smith/Inbox/" + named)});
    remount();

    // Nothing lists the folder before the user acts, so that no node shows the file when its
    // creation lands.
    testing::HeldUpload creation(documents_, offered);
    testing::StalledRoute renames;
    auto renaming = std::make_shared<std::atomic<bool>>(false);
    if (c.when == While::it_takes_its_name) {
      creation.release();
      firm_.refuse_when([renaming, hold = renames.holder()](
                            const tq::testing::RecordedRequest& request) -> std::optional<tq::testing::Reply> {
        if (request.method == "PATCH" && request.path().starts_with("/v1/documents/") &&
            !request.path().starts_with("/v1/documents/folders/")) {
          *renaming = true;
          hold();
        }
        return std::nullopt;
      });
    }
    firm_.unscript("POST", "/v1/documents/uploads");
    if (c.when == While::the_creation_lands) {
      ASSERT_TRUE(creation.arrived()) << "the creation is in flight";
    } else {
      ASSERT_TRUE(eventually([&] { return renaming->load(); })) << "the document is being given its name";
    }
    output_of({"sh", "-c", "cd \"$2\" && " + c.action, "sh", named, at("Smith/Inbox")});
    creation.release();
    renames.release();

    const auto expected = c.left ? std::vector<std::string>{named} : std::vector<std::string>{};
    EXPECT_TRUE(eventually([&] {
      return on_the_service_in_inbox(lease) == expected && (!c.left || on_the_service("smith", "f2", named, *c.left)) &&
             std::filesystem::is_empty(replica() / "pending");
    })) << "the service holds " << ::testing::PrintToString(on_the_service_in_inbox(lease));
    EXPECT_TRUE(eventually([&] { return shown_in_inbox(lease) == expected; }))
        << "the folder shows " << ::testing::PrintToString(shown_in_inbox(lease));
    if (c.left) {
      EXPECT_EQ(output_of({"cat", at("Smith/Inbox/" + named)}), *c.left);
    }
    firm_.refuse_when({});
  }
}

}  // namespace
}  // namespace zarvel::drive

// Edits made in the mounted Drive with cp, mkdir, mv and rm reaching the service, and the
// service's refusals reaching the commands as the errors they expect.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

// Runs ordinary commands, and raw system calls where a descriptor must stay open, against a
// mounted Drive backed by fake services, then checks both sides: what the service holds and what
// the mount shows. `ready` fills the fakes before mounting, and tests that need a refusal or a
// lost answer script it afterwards. The service is mostly checked straight after a command ends,
// without polling, so a close, rename or removal must not return before the service has acted.
// Documents are followed by id (d1, d2), which survives renames and new versions, while a new file
// gets an id of its own.
class MountEditTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1), an empty folder Old (f2), Q2.pdf (d2) in Inbox (f3), and the
  // read-only Engagement.pdf (d3) in Tax.
  void ready(std::chrono::milliseconds change_interval = std::chrono::milliseconds(100)) {
    // The items are in the fake before the mount starts, so the first listing shows them without
    // waiting for a pass over the service's changes.
    smith_with_tax_folder();
    drive_->add_item(folder("f2", "smith", "Old"));
    drive_->add_item(folder("f3", "smith", "Inbox"));
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    add_document("d2", "smith", "Q2.pdf", "def", "f3");
    add_document("d3", "smith", "Engagement.pdf", "signed", "f1", /*read_only=*/true);
    mount(change_interval);
    ASSERT_EQ(ls("Smith"), (std::vector<std::string>{"Inbox", "Old", "Tax"}));
  }

  // The service's item of Smith named `name`, if any.
  std::optional<tq::testing::FakeDriveItem> named(const std::string& name) const { return item_named("smith", name); }

};

// Covers a new file's whole way: the bytes received, the folder and name they were offered under,
// the resulting document, and the same bytes and size read back through the mount.
TEST_F(MountEditTest, CpInUploadsTheBytesAndTheCopyReadsBack) {
  ready();
  // Many of the kernel's write requests, each at its own offset.
  std::string bytes(1024 * 1024 + 7, '\0');
  // The pattern repeats every 251 bytes, which does not divide a page, so a misplaced block
  // changes the hash: data shifted by 4096 bytes is off by 4096 % 251 = 80 places in the pattern.
  // The 7 extra bytes make the last write a partial page.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);

  output_of({"cp", outside_file("W2.pdf", bytes), at("Smith/Tax/W2.pdf")});

  // No polling here: cp has already closed the file, and that close must not succeed before the
  // upload is complete.
  const auto receipts = documents_.receipts();
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].size, bytes.size());
  EXPECT_EQ(receipts[0].sha256, tq::base::sha256_hex(bytes));
  const auto sessions = documents_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].folder_id, "f1");
  EXPECT_EQ(sessions[0].file_name, "W2.pdf");
  const auto created = named("W2.pdf");
  ASSERT_TRUE(created) << "the service holds the new document";
  EXPECT_EQ(created->parent_id, "f1");
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Engagement.pdf", "Q1.pdf", "W2.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W2.pdf")}), bytes);
  EXPECT_EQ(output_of({"stat", "--format=%s", at("Smith/Tax/W2.pdf")}), std::to_string(bytes.size()) + "\n");

  // touch creates and closes the file without writing a byte, so the creation cannot depend on a
  // write having arrived.
  output_of({"touch", at("Smith/Tax/Notes.txt")});
  const auto empty = named("Notes.txt");
  ASSERT_TRUE(empty) << "an empty file is a document too";
  EXPECT_EQ(empty->size, 0);
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Engagement.pdf", "Notes.txt", "Q1.pdf", "W2.pdf"}));
}

// Eviction is allowed once the service has the bytes, for a creation and for a new version alike;
// the next read then has to download them.
TEST_F(MountEditTest, WhatWasWrittenDownloadsAgainOnceTheLocalCopyIsEvicted) {
  ready();
  output_of({"cp", outside_file("W2.pdf", "new document"), at("Smith/Tax/W2.pdf")});
  output_of({"cp", outside_file("Q1.pdf", "new version"), at("Smith/Tax/Q1.pdf")});
  const auto created = named("W2.pdf");
  ASSERT_TRUE(created);

  // `evict` gives back something only when it is refused, so false here means the local copy is
  // gone.
  for (const auto& id : {created->id, std::string("d1")}) EXPECT_FALSE(evict(id)) << id;

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W2.pdf")}), "new document");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "new version");
  // One download proves that the read after the eviction came from the service, and that neither
  // the upload nor the eviction fetched the document.
  EXPECT_EQ(downloads_of(created->id), 1u);
}

TEST_F(MountEditTest, OverwritingADocumentSendsItsNewContents) {
  ready();
  // Reading first leaves the old bytes in the local copy, so the last check would show "abc" if
  // the overwrite did not replace them.
  ASSERT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  const std::string bytes = "corrected";

  output_of({"cp", outside_file("Q1.pdf", bytes), at("Smith/Tax/Q1.pdf")});

  const auto sessions = documents_.sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].version_of, "d1") << "a new version of the document, not a new document";
  ASSERT_EQ(documents_.receipts().size(), 1u);
  EXPECT_EQ(documents_.receipts()[0].sha256, tq::base::sha256_hex(bytes));
  EXPECT_EQ(drive_->item("d1")->size, static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), bytes);
}

// Changing part of a document still uploads a complete version, so the mount has to combine the
// kept bytes with the change before sending.
TEST_F(MountEditTest, AWriteThatKeepsPartOfADocumentSendsTheWholeOfIt) {
  ready();
  const auto appended = outside_file("more", "-more");
  // Neither document was read before: what is kept must be fetched first.
  const struct {
    std::vector<std::string> command;
    std::string id;
    // The full contents expected at the service: "abc" with "-more" appended is "abc-more" (8
    // bytes), and "def" cut to 2 bytes is "de".
    std::string sent;
  } cases[] = {
      {{"dd", "if=" + appended, "of=" + at("Smith/Tax/Q1.pdf"), "oflag=append", "conv=notrunc", "status=none"},
       "d1",
       "abc-more"},
      {{"truncate", "--size=2", at("Smith/Inbox/Q2.pdf")}, "d2", "de"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // Receipts add up over the cases, so each case counts from what was there before; exactly one
    // more means the change went up in one piece.
    const auto uploads = documents_.receipts().size();

    output_of(c.command);

    ASSERT_EQ(documents_.receipts().size(), uploads + 1);
    EXPECT_EQ(documents_.receipts().back().sha256, tq::base::sha256_hex(c.sent));
    EXPECT_EQ(drive_->item(c.id)->size, static_cast<std::int64_t>(c.sent.size()));
  }
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc-more");
  EXPECT_EQ(output_of({"cat", at("Smith/Inbox/Q2.pdf")}), "de");
}

// The steps build on each other: Payroll must exist before Q2.pdf moves into it, later paths go
// through the renamed Taxes, and Inbox ends empty only because Q2.pdf left it and Old is removed
// from it.
TEST_F(MountEditTest, MkdirMvAndRmReachTheService) {
  ready();

  output_of({"mkdir", at("Smith/Tax/Payroll")});
  const auto payroll = named("Payroll");
  ASSERT_TRUE(payroll) << "the service holds the new folder";
  EXPECT_TRUE(payroll->is_folder);
  EXPECT_EQ(payroll->parent_id, "f1");

  output_of({"mv", at("Smith/Tax/Q1.pdf"), at("Smith/Tax/Q1 final.pdf")});
  EXPECT_EQ(drive_->item("d1")->name, "Q1 final.pdf");

  // The trailing slash makes mv keep the name, so only the parent changes at the service; the
  // rename before it changed only the name.
  output_of({"mv", at("Smith/Inbox/Q2.pdf"), at("Smith/Tax/Payroll/")});
  EXPECT_EQ(drive_->item("d2")->parent_id, payroll->id);
  EXPECT_EQ(drive_->item("d2")->name, "Q2.pdf");

  // The folder keeps its id f1, so its children need no change of their own and are simply found
  // under the new path.
  output_of({"mv", at("Smith/Tax"), at("Smith/Taxes")});
  EXPECT_EQ(drive_->item("f1")->name, "Taxes");

  output_of({"mv", at("Smith/Old"), at("Smith/Inbox/")});
  EXPECT_EQ(drive_->item("f2")->parent_id, "f3");

  EXPECT_EQ(ls("Smith"), (std::vector<std::string>{"Inbox", "Taxes"}));
  EXPECT_EQ(ls("Smith/Taxes"), (std::vector<std::string>{"Engagement.pdf", "Payroll", "Q1 final.pdf"}));
  EXPECT_EQ(ls("Smith/Taxes/Payroll"), (std::vector<std::string>{"Q2.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Taxes/Payroll/Q2.pdf")}), "def") << "a moved document keeps its bytes";

  output_of({"rm", at("Smith/Taxes/Q1 final.pdf")});
  // rmdir takes only an empty folder, which Old still is after its move.
  output_of({"rmdir", at("Smith/Inbox/Old")});
  EXPECT_FALSE(drive_->item("d1")) << "trashed at the service";
  EXPECT_FALSE(drive_->item("f2"));
  EXPECT_EQ(ls("Smith/Taxes"), (std::vector<std::string>{"Engagement.pdf", "Payroll"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{}));
}

TEST_F(MountEditTest, RefusalsReachTheCommandsAsTheErrorsTheyExpect) {
  // Changes of the service come in only on a signal, so the host still takes Q1.pdf for
  // writable when the service refuses to delete it.
  ready(testing::never_on_its_own);
  drive_->add_client({.id = "jones", .name = "Jones"});
  drive_->add_item(folder("f4", "jones", "Lease"));
  // The signal brings in Jones, and waiting for the listing makes sure that pass is over before d1
  // turns read-only. Set earlier, the flag could reach the host, and the deletion of Q1.pdf would
  // be refused without asking the service.
  signal_working_set();
  ASSERT_TRUE(eventually([this] { return ls("") == std::vector<std::string>{"Jones", "Smith"}; }));
  drive_->set_read_only("d1", true);
  // With folder creation answered 503, the "File exists" expected for Tax cannot have come from
  // the service.
  firm_.always("POST", "/v1/documents/folders", tq::testing::Reply::json(503, "{}"));
  const struct {
    std::vector<std::string> command;
    // The text the command prints for its error number. It tells a file known to be read-only
    // ("Permission denied") from one whose deletion the service refused ("Operation not
    // permitted").
    std::string error;
    // A path that must still answer after the refusal: the target itself for the deletions that
    // are refused, a neighbour for the others.
    std::string still_there;
  } cases[] = {
      {{"rm", "-f", at("Smith/Tax/Engagement.pdf")}, "Permission denied", "Smith/Tax/Engagement.pdf"},
      {{"rm", "-f", at("Smith/Tax/Q1.pdf")}, "Operation not permitted", "Smith/Tax/Q1.pdf"},
      // The service asks to be tried again later.
      {{"mkdir", at("Smith/Tax/Payroll")}, "Resource temporarily unavailable", "Smith/Tax/Q1.pdf"},
      {{"mkdir", at("Smith/Tax")}, "File exists", "Smith/Tax/Q1.pdf"},
      {{"rm", at("Smith/Tax/Nothing.pdf")}, "No such file or directory", "Smith/Tax/Q1.pdf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command.back());

    const auto outcome = run(c.command);

    EXPECT_NE(outcome.status(), 0);
    EXPECT_NE(outcome.status(), 124) << "answered, not hung";
    EXPECT_NE(outcome.err.find(c.error), std::string::npos) << outcome.err;
    EXPECT_TRUE(run({"stat", at(c.still_there)}).succeeded()) << c.still_there;
  }
  EXPECT_TRUE(drive_->item("d1")) << "the refused deletion left the document at the service";
  EXPECT_FALSE(named("Payroll"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Engagement.pdf", "Q1.pdf"}));
}

// One rename changes both the folder and the name of d2 and removes d1, and the name must then
// give d2's bytes, "def", not those of the document it replaced.
TEST_F(MountEditTest, MvOntoAnExistingNameReplacesThatDocument) {
  ready();

  output_of({"mv", at("Smith/Inbox/Q2.pdf"), at("Smith/Tax/Q1.pdf")});

  EXPECT_FALSE(drive_->item("d1")) << "the replaced document is trashed at the service";
  EXPECT_EQ(drive_->item("d2")->name, "Q1.pdf");
  EXPECT_EQ(drive_->item("d2")->parent_id, "f1");
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Engagement.pdf", "Q1.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{}));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "def");
}

TEST_F(MountEditTest, AnAnswerLostAfterTheServiceActedDoesNotFailTheCommand) {
  ready();
  // A proxy's 502 is tried again, and the service then knows no such document; an answer cut
  // short is not.
  firm_.lose_answers("DELETE", "/v1/documents/d2", 1, tq::testing::Reply::json(502, "{}"));
  // The path names up-1 because the cp below makes this test's first and only upload session.
  firm_.lose_answers("POST", "/v1/documents/uploads/up-1/complete", 1,
                     {.status = 200, .body = R"({"status":"promoted"})", .drop_after = 5});

  output_of({"rm", at("Smith/Inbox/Q2.pdf")});
  output_of({"cp", outside_file("W2.pdf", "w2"), at("Smith/Tax/W2.pdf")});

  EXPECT_FALSE(drive_->item("d2"));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{}));
  // A second session would mean that the cut answer was taken for a failure and the file sent
  // again.
  ASSERT_EQ(documents_.sessions().size(), 1u) << "sent once";
  const auto created = named("W2.pdf");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->sha256, tq::base::sha256_hex("w2"));
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Engagement.pdf", "Q1.pdf", "W2.pdf"}));
}

TEST_F(MountEditTest, AnUploadThatFailsReachesCpWhenItClosesTheFile) {
  ready();
  // The refusal comes when the upload is offered, before a byte is sent, hence no receipts and no
  // document below.
  firm_.always("POST", "/v1/documents/uploads", tq::testing::Reply::json(503, "{}"));

  const auto outcome = run({"cp", outside_file("W3.pdf", "xyz"), at("Smith/Tax/W3.pdf")});

  // Nobody calls close() again, so a service that asks to be tried later is an I/O error to
  // cp; the bytes stay, to be sent again.
  EXPECT_EQ(outcome.status(), 1);
  EXPECT_NE(outcome.err.find("Input/output error"), std::string::npos) << outcome.err;
  EXPECT_TRUE(documents_.receipts().empty());
  EXPECT_FALSE(named("W3.pdf"));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W3.pdf")}), "xyz");
}

TEST_F(MountEditTest, AnEditTheServiceDidNotTakeIsNeitherEvictedNorFetchedOver) {
  ready();
  // This read makes the one download that the last check of the test counts.
  ASSERT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  // Only new versions of d1 are refused; reading and listing go on working, so what follows
  // depends on the unsent edit alone.
  firm_.always("POST", "/v1/documents/d1/content-versions", tq::testing::Reply::json(503, "{}"));
  ASSERT_FALSE(run({"cp", outside_file("Q1.pdf", "edited"), at("Smith/Tax/Q1.pdf")}).succeeded());

  const auto evicted = evict("d1");

  EXPECT_TRUE(evicted) << "the only copy of the edit stays";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");

  // A newer version at the service, followed by the host, does not replace it either.
  drive_->replace_content("d1", 7, tq::base::sha256_hex("server!"));
  // The size, hash and bytes must agree: "server!" is 7 bytes long.
  drive_->set_content("d1", "server!");
  // Counted before the signal, so that the wait below ends on a request made because of it and not
  // on an earlier one.
  const auto asked = firm_.requests_for("GET", "/v1/drive/changes").size();
  signal_working_set();
  ASSERT_TRUE(eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > asked; }));
  // The request shows only that the host asked. The pause leaves it time to act on the answer,
  // since an overwrite that must not happen gives nothing to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "edited");
  EXPECT_EQ(downloads_of("d1"), 1u);
}

TEST_F(MountEditTest, AnExcludedNameStaysLocalWithoutAnError) {
  ready();

  output_of({"cp", outside_file("junk", "finder's"), at("Smith/Tax/.DS_Store")});

  EXPECT_EQ(output_of({"cat", at("Smith/Tax/.DS_Store")}), "finder's");
  // No session at all, so the file was not even offered to the service.
  EXPECT_TRUE(documents_.sessions().empty()) << "nothing uploaded";
  EXPECT_FALSE(named(".DS_Store"));
}

// Uses system calls because one descriptor must stay open across the unlink. The name and the
// document go at once, while reads, writes and truncation continue on the open file.
TEST_F(MountEditTest, ADocumentRemovedWhileOpenStaysUsableThroughItsDescriptorUntilClosed) {
  ready();
  const auto path = at("Smith/Tax/Q1.pdf");
  // Nothing has read Q1.pdf before, so the mount has to obtain its old bytes on account of this
  // descriptor.
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << std::strerror(errno);

  ASSERT_EQ(::unlink(path.c_str()), 0) << std::strerror(errno);

  EXPECT_FALSE(drive_->item("d1")) << "trashed at the service";
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0) << std::strerror(errno);
  EXPECT_EQ(status.st_nlink, 0u);
  // Writing 3 bytes at offset 2 replaces the "c" of "abc" and extends the file to 5 bytes,
  // "abXYZ".
  EXPECT_EQ(::pwrite(fd, "XYZ", 3, 2), 3) << std::strerror(errno);
  std::string bytes(5, '\0');
  EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), 5) << std::strerror(errno);
  EXPECT_EQ(bytes, "abXYZ");
  EXPECT_EQ(::ftruncate(fd, 1), 0) << std::strerror(errno);
  ASSERT_EQ(::fstat(fd, &status), 0) << std::strerror(errno);
  EXPECT_EQ(status.st_size, 1);
  EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
  EXPECT_FALSE(run({"stat", path}).succeeded());
  // The file was changed and then closed, which would normally send it; once unlinked it must
  // start no upload.
  EXPECT_TRUE(documents_.sessions().empty()) << "the removed document's bytes go nowhere";
}

// Covers a file that never reached the service and a document that did, both unlinked before their
// first close, when the host alone can supply the written bytes.
TEST_F(MountEditTest, BytesWrittenAndThenUnlinkedStayReadableThroughTheDescriptorOnceTheKernelDropsItsPages) {
  ready();
  const std::string written(16 * 1024, 'w');
  const struct {
    std::string name;
    // O_EXCL makes the open fail if New.pdf already exists, so that case surely starts from a
    // creation.
    int flags;
  } cases[] = {
      {"New.pdf", O_RDWR | O_CREAT | O_EXCL},
      {"Q1.pdf", O_RDWR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = at("Smith/Tax/" + c.name);
    const int fd = ::open(path.c_str(), c.flags, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::pwrite(fd, written.data(), written.size(), 0), static_cast<ssize_t>(written.size()));

    ASSERT_EQ(::unlink(path.c_str()), 0) << std::strerror(errno);
    // What the kernel cached of the file is read again from the host.
    ASSERT_EQ(::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED), 0);

    struct stat status {};
    ASSERT_EQ(::fstat(fd, &status), 0) << std::strerror(errno);
    EXPECT_EQ(status.st_size, static_cast<off_t>(written.size()));
    // One byte longer than what was written, so that a file that came back too long reads as 16385
    // bytes instead of 16384 and fails the check.
    std::string bytes(written.size() + 1, '\0');
    EXPECT_EQ(::pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(written.size())) << std::strerror(errno);
    bytes.resize(written.size());
    // Compared with == so that a failure does not print 16 KiB twice.
    EXPECT_TRUE(bytes == written) << "the bytes read are those written";
    EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
    EXPECT_FALSE(run({"stat", path}).succeeded());
  }
  EXPECT_TRUE(documents_.sessions().empty()) << "the removed files' bytes go nowhere";
}

// Programs often save by renaming the old file away, writing a new one under its name and deleting
// the old. The mount must turn these steps into a new version of the same document.
TEST_F(MountEditTest, ASaveThroughATemporaryNameLeavesTheDocumentUnderItsNameWithTheNewBytes) {
  ready();
  const struct {
    std::string what;
    std::string folder;
    std::string name;
    std::string id;
    std::string old_bytes;
    bool read_first;
  } cases[] = {
      {"the document was read before", "Smith/Tax", "Q1.pdf", "d1", "abc", true},
      {"the document was never read here", "Smith/Inbox", "Q2.pdf", "d2", "def", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = at(c.folder + "/" + c.name);
    if (c.read_first) {
      EXPECT_EQ(output_of({"cat", path}), c.old_bytes);
    }
    const auto documents_before = drive_->items_of("smith").size();

    output_of({"mv", path, path + ".tmp"});
    // For Q2.pdf this is the first read, so its bytes have to be found under the temporary name.
    EXPECT_EQ(output_of({"cat", path + ".tmp"}), c.old_bytes);
    EXPECT_FALSE(run({"stat", path}).succeeded()) << "the name is free for the new file at once";
    output_of({"sh", "-c", "printf edited > \"$1\"", "sh", path});
    output_of({"rm", path + ".tmp"});

    // Looked up by id because the number of documents cannot tell: carried out literally, the
    // steps would trash this one and make another, leaving the count unchanged.
    const auto document = drive_->item(c.id);
    ASSERT_TRUE(document) << "the document goes on, with its history";
    EXPECT_EQ(document->name, c.name);
    EXPECT_EQ(document->sha256, tq::base::sha256_hex("edited")) << "the new bytes are its next version";
    EXPECT_EQ(drive_->items_of("smith").size(), documents_before) << "no other document was made or removed";
    EXPECT_FALSE(named(c.name + ".tmp"));
    EXPECT_EQ(output_of({"cat", path}), "edited");
    EXPECT_FALSE(run({"stat", path + ".tmp"}).succeeded());
    signal_working_set();
    EXPECT_EQ(output_of({"cat", path}), "edited") << "a later pass keeps it";
  }
  // A fresh mount must show the same result, with no temporary name coming back.
  remount();
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Engagement.pdf", "Q1.pdf"}));
  EXPECT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Q2.pdf"}));
  EXPECT_EQ(output_of({"cat", at("Smith/Inbox/Q2.pdf")}), "edited");
}

}  // namespace
}  // namespace zarvel::drive

// Names on the mounted Drive: a file shows under the name its program or a colleague gave it,
// whatever a Mac would show, and keeps it across mounts; two documents of one name are told
// apart the Drive's way; names past the file system's limit are refused, and names no folder
// can show are left out with a word in the log.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <tq/testing/fake_documents.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The tests work the mount with ordinary programs and then compare two sides: what `ls` and `cat`
// show in the folder, and what `drive_` holds as the service. A change made straight on `drive_`
// after mount() is a colleague's; the mount learns of it through a change pass, which
// signal_working_set() asks for.
class MountNamesTest : public testing::MountFixture {
 protected:
  // One state in which the names are checked: a label for the trace, and the step that brings the
  // mount into that state.
  struct MountPhase {
    std::string when;
    std::function<void()> mount_again;
  };
  // Where a name must hold: while mounted, after a remount, after a remount over an emptied replica.
  std::vector<MountPhase> mount_phases() {
    // The phases run in this order on one mount, so each starts from what the one before it saved.
    // The steps capture `this`, so the list must not outlive the fixture.
    return {{"while mounted", [] {}},
            {"after a remount", [this] { remount(); }},
            {"after a remount over an emptied replica", [this] { remount_over_emptied_replica(); }}};
  }

  // Smith: Tax/note.txt (d1).
  void ready() {
    // The folder comes before the document that names it as parent, and the mount last, so that
    // the note is there from the first listing.
    smith_with_tax_folder();
    add_document("d1", "smith", "note.txt", "the first note", "f1");
    mount();
  }

  // Waits until the folder lists `name`, the Drive's answer having reached the mount.
  bool listed(const std::string& folder, const std::string& name) {
    // The whole name must match, so "Q2 (2).pdf" does not count as "Q2.pdf". The result is false
    // once the wait runs out, so callers have to check it.
    return eventually([&] {
      const auto names = ls(folder);
      return std::find(names.begin(), names.end(), name) != names.end();
    });
  }

};

TEST_F(MountNamesTest, AFileShowsUnderTheNameItsProgramGaveItAndIsSavedInPlaceAcrossRemounts) {
  smith_with_tax_folder();
  // A colleague's names that a Mac shows otherwise: a colon, and twins in case.
  add_document("d1", "smith", "a:b.txt", "the colleague's a:b", "f1");
  add_document("d2", "smith", "Report.txt", "the colleague's Report", "f1");
  add_document("d3", "smith", "REPORT.txt", "the colleague's REPORT", "f1");
  mount();
  // The map keeps its names in byte order, capitals before small letters, which is the order the
  // listing is compared in further down.
  std::map<std::string, std::string> held{{"a:b.txt", "the colleague's a:b"},
                                          {"Report.txt", "the colleague's Report"},
                                          {"REPORT.txt", "the colleague's REPORT"}};
  // Names made here: a colon, a control character, decomposed Unicode, and twins in case.
  for (const std::string name : {"meeting 09:30.txt", "tab\there.txt", "Cafe\u0301.txt", "notes.txt", "NOTES.txt"}) {
    // The bytes carry the name, so that notes.txt and NOTES.txt answering for each other would
    // show as wrong content.
    held[name] = "made as " + name;
    output_of({"cp", outside_file("source", held[name]), at("Smith/Tax/" + name)});
  }
  std::map<std::string, std::string> ids;
  for (const auto& [name, bytes] : held) {
    // Each upload must have landed before its id is taken, since item_named() is dereferenced on
    // the next line.
    ASSERT_TRUE(eventually([&] { return on_the_service(name, bytes); })) << name;
    // The ids are taken once, before any remount. Later checks go by id, so a save that made a new
    // document under the same name would not pass.
    ids[name] = item_named("smith", name)->id;
  }
  std::vector<std::string> names;
  for (const auto& [name, bytes] : held) names.push_back(name);
  for (const auto& phase : mount_phases()) {
    SCOPED_TRACE(phase.when);

    phase.mount_again();

    EXPECT_EQ(ls("Smith/Tax"), names);
    for (auto& [name, bytes] : held) {
      SCOPED_TRACE(name);
      EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + name)}), bytes);
      // `bytes` refers into `held`, so the next phase expects what this one saved: the first read
      // after a remount must give "saved while mounted".
      bytes = "saved " + phase.when;
      // The path and the bytes go in as $1 and $2 instead of being spliced into the script, so the
      // tab, the colon and the spaces reach the redirection unharmed. The redirection writes into
      // the file where it stands, with no temporary name or rename.
      output_of({"sh", "-c", "printf %s \"$2\" > \"$1\"", "sh", at("Smith/Tax/" + name), bytes});
      EXPECT_TRUE(eventually([&] { return drive_->item(ids[name])->sha256 == tq::base::sha256_hex(bytes); }))
          << "the document's next version";
      EXPECT_EQ(drive_->item(ids[name])->name, name);
    }
    // The one beside the names is the Tax folder: three documents of the colleague and five made
    // here give nine items.
    EXPECT_EQ(drive_->items_of("smith").size(), 1 + held.size()) << "no second document of any name";
  }
}

TEST_F(MountNamesTest, NamesNoFolderCanHoldShowUnderTheDrivesNamesOneItemEachOnEveryMount) {
  smith_with_tax_folder();
  // Two documents of one exact name and one whose name holds a slash, beside siblings whose
  // own names are those the Drive gives them.
  add_document("d1", "smith", "Q1.pdf", "the first Q1", "f1");
  // With the exact name of d1, this one has to be numbered. The first free number is not 2,
  // because d3 really bears "Q1 (2).pdf".
  add_document("d2", "smith", "Q1.pdf", "the second Q1", "f1");
  add_document("d3", "smith", "Q1 (2).pdf", "numbered by a colleague", "f1");
  add_document("d4", "smith", "a/b.txt", "with a slash", "f1");
  add_document("d5", "smith", "a-b.txt", "with a hyphen", "f1");
  mount();
  // d1 keeps "Q1.pdf", d3 its own "Q1 (2).pdf", and d2 gets the next number, 3. The slash in d4's
  // name becomes a hyphen, but "a-b.txt" is d5's own name, so d4 shows as "a-b (2).txt". The
  // numbered names sort first because a space comes before a dot.
  const std::map<std::string, std::string> shown{
      {"Q1 (2).pdf", "d3"}, {"Q1 (3).pdf", "d2"}, {"Q1.pdf", "d1"}, {"a-b (2).txt", "d4"}, {"a-b.txt", "d5"}};
  std::vector<std::string> names;
  for (const auto& [name, id] : shown) names.push_back(name);
  for (const auto& phase : mount_phases()) {
    SCOPED_TRACE(phase.when);

    phase.mount_again();

    EXPECT_EQ(ls("Smith/Tax"), names);
    for (const auto& [name, id] : shown) {
      SCOPED_TRACE(name);
      // The name at the service is read before the save and must be the same after it: saving
      // through "a-b (2).txt" leaves d4 called "a/b.txt".
      const auto service_name = drive_->item(id)->name;
      // Both the shown name and the phase are in the bytes, so neither another item's save nor an
      // earlier phase's can satisfy the check.
      const auto bytes = name + " saved " + phase.when;
      output_of({"sh", "-c", "printf %s \"$2\" > \"$1\"", "sh", at("Smith/Tax/" + name), bytes});
      EXPECT_TRUE(eventually([&] { return drive_->item(id)->sha256 == tq::base::sha256_hex(bytes); }));
      EXPECT_EQ(drive_->item(id)->name, service_name);
      EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + name)}), bytes);
    }
    EXPECT_EQ(drive_->items_of("smith").size(), 1 + shown.size()) << "no second document of any name";
  }
}

TEST_F(MountNamesTest, CopyingAFolderAgainWithNothingChangedSendsNothing) {
  smith_with_tax_folder();
  mount();
  const auto tree = scratch_.file("tree");
  std::filesystem::create_directories(tree);
  std::vector<std::string> names{"meeting 09:30.txt", "tab\there.txt", "Cafe\u0301.txt", "notes.txt", "NOTES.txt"};
  for (const auto& name : names) tq::testing::write_file(tree / name, "bytes of " + name);
  // With -a, rsync skips a file whose size and modification time match, and it itemizes what it
  // does change. A quiet second run therefore needs the mount to give back the names, sizes and
  // times of the first. The slash after the tree copies what is in it, not the folder itself.
  const std::vector<std::string> copy{"rsync", "-a", "--delete", "--itemize-changes", tree.string() + "/",
                                      at("Smith/Tax/")};
  output_of(copy);
  // Every upload of the first copy must be in before the sessions are counted, or a late one would
  // be taken for the second copy's.
  for (const auto& name : names) ASSERT_TRUE(eventually([&] { return on_the_service(name, "bytes of " + name); }));
  // Byte order, as the listing is compared with these names below.
  std::sort(names.begin(), names.end());
  const struct {
    std::string when;
    std::function<void()> before;
  } runs[] = {
      {"while mounted", [] {}},
      {"after a remount", [&] { remount(); }},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.when);
    run.before();
    // The counts are taken after the remount, so that they measure the copy alone.
    const auto uploads = documents_.sessions().size();
    const auto deletions = deletions_asked();

    const auto changes = output_of(copy);
    signal_working_set();

    // rsync marks a file it transfers with ">f". A name shown differently would make it send the
    // file again, and delete the one it finds under the other name.
    EXPECT_THAT(changes, Not(HasSubstr(">f"))) << "no file sent";
    EXPECT_THAT(changes, Not(HasSubstr("deleting")));
    EXPECT_EQ(documents_.sessions().size(), uploads);
    EXPECT_EQ(deletions_asked(), deletions);
    EXPECT_EQ(ls("Smith/Tax"), names);
  }
  EXPECT_EQ(drive_->items_of("smith").size(), 1 + names.size());
}

TEST_F(MountNamesTest, ARepositoryClonedWithSuchNamesIsCleanAfterARemount) {
  smith_with_tax_folder();
  mount();
  const auto origin = scratch_.file("origin");
  std::filesystem::create_directories(origin);
  for (const std::string name : {"meeting 09:30.txt", "tab\there.txt", "Cafe\u0301.txt", "notes.txt", "NOTES.txt"}) {
    tq::testing::write_file(origin / name, "bytes of " + name);
  }
  // Runs git inside `repository`. Each command brings its own settings, so nothing hangs on the
  // machine's configuration: git's check of who owns the folder is waived, and a commit has a name
  // and an address.
  const auto git = [&](const std::string& repository, std::vector<std::string> arguments) {
    std::vector<std::string> command{"git", "-c", "safe.directory=*", "-c", "user.name=Staff", "-c",
                                     "user.email=staff@example.com", "-C", repository};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return output_of(command);
  };
  git(origin.string(), {"init", "-q"});
  git(origin.string(), {"add", "-A"});
  git(origin.string(), {"commit", "-q", "-m", "the notes"});
  // A checkout writes the files under their names, and its index keeps those.
  git(at("Smith/Tax"), {"clone", "-q", origin.string(), "notes"});
  // The porcelain status prints nothing for an unchanged tree. It is checked before the remount
  // too, so that a difference afterwards comes from the remount.
  ASSERT_EQ(git(at("Smith/Tax/notes"), {"status", "--porcelain"}), "");

  remount();

  // Git compares the names in its index with those the folder lists, so one changed name would
  // show here as a deleted file and an untracked one.
  EXPECT_EQ(git(at("Smith/Tax/notes"), {"status", "--porcelain"}), "");
}

TEST_F(MountNamesTest, ADocumentThatGetsTheNameOfAFileBeingMadeShowsOnceTheFileIsNamedApart) {
  // A new file's creation is held back this long, which leaves the colleague's document time to
  // take the name at the service first.
  creation_hold_ = std::chrono::milliseconds(300);
  smith_with_tax_folder();
  add_document("d1", "smith", "note.txt", "the first note", "f1");
  drive_->add_item(folder("f2", "smith", "Inbox"));
  add_document("d2", "smith", "Q2.pdf", "the colleague's", "f2");
  mount();
  // The listing makes the mount show d2 in the Inbox, which the first case relies on: there the
  // document comes from a folder already shown.
  ASSERT_EQ(ls("Smith/Inbox"), (std::vector<std::string>{"Q2.pdf"}));
  const struct {
    std::string name;
    std::function<void()> colleague;
  } cases[] = {
      {"a document moved from a folder the mount shows",
       [&] { drive_->move_item("d2", "f1"); }},
      {"a document new to the mount",
       [&] { add_document("d3", "smith", "Memo.pdf", "the colleague's", "f1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The stem follows from the wording of the label: one that starts with "a document moved"
    // gives "Q2", another "Memo". Rewording a label can therefore change which file the case
    // makes.
    const std::string name = c.name.starts_with("a document moved") ? "Q2" : "Memo";

    output_of({"cp", outside_file("source", "mine"), at("Smith/Tax/" + name + ".pdf")});
    c.colleague();
    signal_working_set();

    // The numbered name is waited for first, since the plain one is listed from the copy on and
    // proves nothing by itself. The contents below tell who got which: the colleague's document
    // has the plain name, and the file made here the number.
    EXPECT_TRUE(listed("Smith/Tax", name + " (2).pdf"));
    EXPECT_TRUE(listed("Smith/Tax", name + ".pdf"));
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + name + ".pdf")}), "the colleague's");
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/" + name + " (2).pdf")}), "mine");
  }
  EXPECT_EQ(ls("Smith/Inbox"), std::vector<std::string>{});
}

TEST_F(MountNamesTest, ANameAColleagueRenamedADocumentAwayFromMakesANewFile) {
  ready();
  // Copying over the note makes the next version of d1, so the document the colleague renames
  // holds "my save".
  output_of({"cp", outside_file("saved", "my save"), at("Smith/Tax/note.txt")});
  ASSERT_TRUE(eventually([&] { return on_the_service("note.txt", "my save"); }));

  drive_->rename_item("d1", "Theirs.txt");
  signal_working_set();
  // The rename must show before the name is used again; until then note.txt would still lead to
  // d1.
  ASSERT_TRUE(listed("Smith/Tax", "Theirs.txt"));
  output_of({"cp", outside_file("new", "a new note"), at("Smith/Tax/note.txt")});

  EXPECT_TRUE(eventually([&] { return on_the_service("note.txt", "a new note"); }));
  EXPECT_TRUE(on_the_service("Theirs.txt", "my save"));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Theirs.txt")}), "my save");
}

TEST_F(MountNamesTest, AFileShownUnderANumberedNameTakesItsOwnOnceItsTwinIsRemovedHere) {
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Inbox"));
  add_document("d1", "smith", "Q1.pdf", "the colleague's", "f2");
  mount();
  output_of({"cp", outside_file("source", "mine"), at("Smith/Tax/Q1.pdf")});
  ASSERT_TRUE(eventually([&] { return on_the_service("Q1.pdf", "mine"); }));
  // Puts the colleague's document beside the file made here, both called Q1.pdf at the service.
  drive_->move_item("d1", "f1");
  signal_working_set();
  ASSERT_TRUE(eventually([&] { return ls("Smith/Tax").size() == 2; }));
  const auto names = ls("Smith/Tax");
  ASSERT_EQ(names, (std::vector<std::string>{"Q1 (2).pdf", "Q1.pdf"}));
  // The test does not fix which of the two is numbered. It remembers what the numbered one holds,
  // and expects just that under the plain name later.
  const auto twin_bytes = output_of({"cat", at("Smith/Tax/Q1 (2).pdf")});

  output_of({"rm", at("Smith/Tax/Q1.pdf")});
  signal_working_set();

  EXPECT_TRUE(eventually([&] { return ls("Smith/Tax") == std::vector<std::string>{"Q1.pdf"}; }))
      << "still " << ::testing::PrintToString(ls("Smith/Tax"));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), twin_bytes);
}

TEST_F(MountNamesTest, AFileWrittenUnderTheNameOfARemovedTwinIsTheTwinsNextVersion) {
  // Two documents of the service under one name, neither of them named here: only the
  // provider's names tell them apart.
  mount_smith_with_q1_in_two_folders("Inbox", "the first", "the twin");
  ASSERT_EQ(ls("Smith/Tax"), std::vector<std::string>{"Q1.pdf"});
  drive_->move_item("d2", "f1");
  signal_working_set();
  ASSERT_TRUE(eventually([&] { return ls("Smith/Tax") == std::vector<std::string>{"Q1 (2).pdf", "Q1.pdf"}; }));
  // Makes sure that d2 is the numbered one, because the checks below follow d2 by its id.
  ASSERT_EQ(output_of({"cat", at("Smith/Tax/Q1 (2).pdf")}), "the twin");

  // The write follows the removal at once, before any pass: the twin shows under its own name
  // once rm returns, so the write lands on it instead of making a document named like it.
  output_of({"sh", "-c", "rm \"$1\" && printf %s \"$2\" > \"$1\"", "sh", at("Smith/Tax/Q1.pdf"), "written after"});

  EXPECT_TRUE(eventually([&] { return drive_->item("d2")->sha256 == tq::base::sha256_hex("written after"); }));
  // Three items remain: the two folders and d2.
  EXPECT_EQ(drive_->items_of("smith").size(), 3u) << "no document is made beside the twin";
  signal_working_set();
  EXPECT_EQ(ls("Smith/Tax"), std::vector<std::string>{"Q1.pdf"});
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "written after");
}

TEST_F(MountNamesTest, TheFolderOfARemovedTwinShowsTheTwinUnderItsOwnNameAtOnce) {
  // Two pairs of twins; what a program does next in the folder, before any pass, meets the
  // twin under the removed name.
  smith_with_tax_folder();
  drive_->add_item(folder("f2", "smith", "Inbox"));
  for (const std::string pair : {"Q1", "Q2"}) {
    add_document(pair + "-first", "smith", pair + ".pdf", "the first " + pair, "f1");
    add_document(pair + "-twin", "smith", pair + ".pdf", "the twin " + pair, "f2");
  }
  // With no change pass of its own, the mount cannot have the names put right by a timed pass
  // between a removal and the check after it.
  mount(testing::never_on_its_own);
  drive_->move_item("Q1-twin", "f1");
  drive_->move_item("Q2-twin", "f1");
  signal_working_set();
  ASSERT_TRUE(eventually([&] { return ls("Smith/Tax").size() == 4; }));

  output_of({"rm", at("Smith/Tax/Q1.pdf")});
  // Only the first pair is resolved: "Q2 (2).pdf" keeps its number while the other Q2.pdf is still
  // there.
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf", "Q2 (2).pdf", "Q2.pdf"})) << "the folder read";

  // No listing comes between this removal and the read, so the name must be right for a plain
  // lookup as well.
  output_of({"rm", at("Smith/Tax/Q2.pdf")});
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q2.pdf")}), "the twin Q2") << "the removed name looked up";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "the twin Q1");
}

TEST_F(MountNamesTest, AFolderNamedLikeOneTheDriveHoldsIsRefusedAndTheOneHeldKeepsItsPaths) {
  ready();
  // The Drive tells folder names apart without regard to case, as the folder it shows does.
  for (const std::string twin : {"tax", "TAX"}) {
    SCOPED_TRACE(twin);

    const auto made = run({"mkdir", at("Smith/" + twin)});
    signal_working_set();

    EXPECT_NE(made.status(), 0);
    EXPECT_THAT(made.err, HasSubstr("File exists"));
    EXPECT_EQ(ls("Smith"), (std::vector<std::string>{"Tax"}));
    EXPECT_EQ(output_of({"cat", at("Smith/Tax/note.txt")}), "the first note");
  }
  // A file made after the refused folders must go into the folder that was there before, and be
  // found in it after the remount.
  output_of({"cp", outside_file("source", "filed"), at("Smith/Tax/W2.pdf")});

  remount();

  EXPECT_EQ(ls("Smith"), (std::vector<std::string>{"Tax"})) << "the folder is not renamed where it is kept";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/note.txt")}), "the first note");
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/W2.pdf")}), "filed");
  std::vector<std::string> folders;
  for (const auto& item : drive_->items_of("smith")) {
    if (item.is_folder) folders.push_back(item.id + " " + item.name);
  }
  EXPECT_EQ(folders, (std::vector<std::string>{"f1 Tax"})) << "no second folder at the service";
}

TEST_F(MountNamesTest, NamesLongerThanTheFileSystemTakesAreRefused) {
  ready();
  // 251 letters and the four of ".txt" make 255 bytes, the longest name Linux takes here; one more
  // letter in front makes 256.
  const auto longest = std::string(251, 'n') + ".txt";
  const auto too_long = "x" + longest;
  // The limit is met on different ways in: making a folder, creating a file, renaming one, and
  // merely looking a name up.
  const std::vector<std::string> refused[] = {
      {"mkdir", at("Smith/Tax/" + too_long)},
      {"cp", outside_file("source", "bytes"), at("Smith/Tax/" + too_long)},
      {"mv", at("Smith/Tax/note.txt"), at("Smith/Tax/" + too_long)},
      {"stat", at("Smith/Tax/" + too_long)},
      {"stat", at("Smith/Tax/" + std::string(300, 'y'))},
  };
  for (const auto& command : refused) {
    SCOPED_TRACE(command.front());

    const auto outcome = run(command);

    EXPECT_NE(outcome.status(), 0);
    EXPECT_THAT(outcome.err, HasSubstr("File name too long"));
  }
  output_of({"cp", outside_file("source", "bytes"), at("Smith/Tax/" + longest)});
  // The longest name is taken whole, and note.txt is still there after its refused rename. The
  // long name sorts first, since its second letter is an n and not an o.
  EXPECT_EQ(ls("Smith/Tax"), (std::vector<std::string>{longest, "note.txt"}));
}

TEST_F(MountNamesTest, ItemsNamedDotOrDotDotAreLeftOutAndLogged) {
  drive_->add_client({.id = "smith", .name = "Smith"});
  drive_->add_item(folder("f1", "smith", "Tax"));
  add_document("d1", "smith", "..", "up", "f1");
  add_document("d2", "smith", "Q1.pdf", "q1", "f1");
  mount();

  ::testing::internal::CaptureStderr();
  // Just this listing runs while the log is captured, so the line checked below is about reading
  // the folder.
  const auto names = ls("Smith/Tax");
  const auto log = ::testing::internal::GetCapturedStderr();

  // The item left out does not take its neighbour with it: the rest of the folder is listed as
  // usual.
  EXPECT_EQ(names, (std::vector<std::string>{"Q1.pdf"}));
  EXPECT_THAT(log, HasSubstr("left out item d1, whose name \"..\" cannot be shown in a folder"));
}

}  // namespace
}  // namespace zarvel::drive

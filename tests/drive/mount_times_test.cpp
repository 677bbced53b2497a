// Times that programs set on files of the mounted Drive (touch -d, cp -p, tar, rsync -a): the
// service keeps none of them, so the mount keeps them while the bytes they were set on stay,
// and a copy that compares times finds nothing to send again.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <tq/testing/fake_documents.hpp>
#include <vector>

#include "support/mount_fixture.hpp"

namespace zarvel::drive {
namespace {

// Each test mounts a Drive holding one document, sets times with real programs, and reads them
// back with stat. The times records on disk and the count of upload sessions show what the mount
// kept and what it sent.
class MountTimesTest : public testing::MountFixture {
 protected:
  // Smith: Tax/Q1.pdf (d1).
  void ready() {
    smith_with_tax_folder();
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    mount();
    // A failed ASSERT here leaves only this helper, not the test that called it.
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  // A file outside the Drive holding `contents`, modified at `modified` (Unix seconds).
  std::string outside_file_from(const std::filesystem::path& path, const std::string& contents, std::int64_t modified) {
    std::filesystem::create_directories(path.parent_path());
    tq::testing::write_file(path, contents);
    // The first entry is the access time, the second the modification time. They are set after the
    // write, since writing would move the modification time to now.
    const timespec times[2] = {{.tv_sec = modified, .tv_nsec = 0}, {.tv_sec = modified, .tv_nsec = 0}};
    // EXPECT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
    return path.string();
  }

  // The modification time a file of the Drive shows, in Unix seconds.
  std::int64_t modified(const std::string& relative) {
    // %Y prints whole seconds, so a fraction of a second never shows in these comparisons.
    return std::stoll(output_of({"stat", "--format=%Y", at(relative)}));
  }

  // Lets the host take a pass of the service's changes, which lists the items again.
  void take_a_change_pass() {
    // Counted before the signal; a request that came in before a later count would be taken for an
    // old one, and the wait would time out.
    const auto asked = firm_.requests_for("GET", "/v1/drive/changes").size();
    signal_working_set();
    ASSERT_TRUE(eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > asked; }));
    // The recorded request shows only that the pass has begun, so this pause gives the listing
    // time to be applied.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }

  // The records of times the replica keeps across mounts.
  std::vector<std::filesystem::path> times_records() const {
    std::vector<std::filesystem::path> records;
    std::error_code error;
    // With the error code, a folder that does not exist gives an empty list instead of an
    // exception. Entries count whatever their name, so a leftover temporary file would count too.
    for (const auto& entry : std::filesystem::directory_iterator(replica() / "times", error)) {
      records.push_back(entry.path());
    }
    return records;
  }


};

TEST_F(MountTimesTest, ATimeSetOnAFileIsKeptWhileItsBytesStay) {
  struct Case {
    std::string program;
    // The file of Smith/Tax it sets the time of, to `time`.
    std::string name;
    std::int64_t time;
    std::vector<std::string> command;
  };
  ready();
  const auto source = scratch_.file("source");
  const auto archive = scratch_.file("archive.tar").string();
  outside_file_from(source / "tarred" / "Report.txt", "report", 1500000200);
  // -C stores the bare name Report.txt, so extraction puts the file straight into Smith/Tax.
  output_of({"tar", "-c", "-f", archive, "-C", (source / "tarred").string(), "Report.txt"});
  // The source files are made while this list is built, before the first command runs. Each case
  // has its own time, so one file's time cannot pass for another's.
  const std::vector<Case> cases{
      {"touch -d", "Q1.pdf", 1500000100, {"touch", "-d", "@1500000100", at("Smith/Tax/Q1.pdf")}},
      {"tar x", "Report.txt", 1500000200, {"tar", "-x", "-f", archive, "-C", at("Smith/Tax")}},
      {"cp -p", "Copied.txt", 1500000300,
       {"cp", "-p", outside_file_from(source / "Copied.txt", "copied", 1500000300), at("Smith/Tax/Copied.txt")}},
      {"rsync -a", "Synced.txt", 1500000400,
       {"rsync", "-a", outside_file_from(source / "Synced.txt", "synced", 1500000400), at("Smith/Tax/")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    const auto file = "Smith/Tax/" + c.name;

    output_of(c.command);

    EXPECT_EQ(modified(file), c.time);
    take_a_change_pass();
    EXPECT_EQ(modified(file), c.time) << "kept while the bytes stay";
    // The path goes in as $1, so the shell does not parse it; the second "sh" fills $0.
    output_of({"sh", "-c", "printf more >> \"$1\"", "sh", at(file)});
    EXPECT_NE(modified(file), c.time) << "a write drops it";
  }
}

TEST_F(MountTimesTest, RsyncSendsOnlyWhatChangedSinceItsLastRun) {
  struct Run {
    std::string what;
    std::function<void()> change;
    // New upload sessions expected from this run alone, not a running total.
    std::size_t uploads;
  };
  ready();
  const auto tree = scratch_.file("tree");
  outside_file_from(tree / "a.txt", "a", 1500000000);
  outside_file_from(tree / "b.txt", "b", 1500000000);
  outside_file_from(tree / "sub" / "c.txt", "c", 1500000000);
  // The order matters, as each run starts from what the one before left. From n sessions the count
  // goes to n+3, n+3, n+4 and n+4. The changed b.txt differs in both size and time, the two things
  // rsync compares by default, and the last run shows that its new time was kept as well.
  const std::vector<Run> runs{
      {"the first", [] {}, 3},
      {"unchanged", [] {}, 0},
      {"one file changed", [&] { outside_file_from(tree / "b.txt", "b2", 1500000060); }, 1},
      {"unchanged again", [] {}, 0},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    run.change();
    const auto before = documents_.sessions().size();

    // The slash after the source copies the folder's contents; without it the files would land in
    // tree/tree.
    output_of({"rsync", "-a", tree.string() + "/", at("Smith/Tax/tree")});

    EXPECT_EQ(documents_.sessions().size() - before, run.uploads);
  }
  EXPECT_TRUE(on_the_service("b.txt", "b2"));
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/tree/b.txt")}), "b2");
}

TEST_F(MountTimesTest, ATimeSetOnAnUnchangedFileOutlivesTheNextMount) {
  ready();
  const auto tree = scratch_.file("tree");
  outside_file_from(tree / "a.txt", "a", 1500000000);
  outside_file_from(tree / "sub" / "c.txt", "c", 1500000010);
  output_of({"touch", "-d", "@1500000100", at("Smith/Tax/Q1.pdf")});
  output_of({"rsync", "-a", tree.string() + "/", at("Smith/Tax/tree")});

  remount();

  EXPECT_EQ(modified("Smith/Tax/Q1.pdf"), 1500000100);
  EXPECT_EQ(modified("Smith/Tax/tree/a.txt"), 1500000000);
  EXPECT_EQ(modified("Smith/Tax/tree/sub/c.txt"), 1500000010);
  // Counted after the remount, so that only the second rsync can add to it.
  const auto before = documents_.sessions().size();
  output_of({"rsync", "-a", tree.string() + "/", at("Smith/Tax/tree")});
  EXPECT_EQ(documents_.sessions().size(), before) << "an unchanged tree sends nothing";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/tree/sub/c.txt")}), "c");
}

TEST_F(MountTimesTest, ATimeSetOnADocumentChangedWhileUnmountedIsDropped) {
  ready();
  // Added once the mount is up, so it takes a change pass to show.
  add_document("d2", "smith", "Q2.pdf", "def", "f1");
  take_a_change_pass();
  ASSERT_TRUE(eventually([&] { return ls("Smith/Tax").size() == 2; }));
  output_of({"touch", "-d", "@1500000100", at("Smith/Tax/Q1.pdf")});
  output_of({"touch", "-d", "@1500000200", at("Smith/Tax/Q2.pdf")});
  // Two records now, so that the single one found after the next mount proves one was dropped.
  ASSERT_EQ(times_records().size(), 2u);
  host_->unmount();
  // The host is gone before the document changes, so the next mount is the first to meet the new
  // bytes.
  host_.reset();
  drive_->set_content("d1", "theirs");
  // The size and hash must match the content set above: "theirs" is 6 bytes.
  drive_->replace_content("d1", 6, tq::base::sha256_hex("theirs"));

  mount_host();

  EXPECT_NE(modified("Smith/Tax/Q1.pdf"), 1500000100) << "set on bytes the document no longer has";
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "theirs");
  EXPECT_EQ(modified("Smith/Tax/Q2.pdf"), 1500000200) << "the unchanged document keeps its time";
  EXPECT_EQ(times_records().size(), 1u) << "the record of the changed one is gone";
  output_of({"sh", "-c", "printf more >> \"$1\"", "sh", at("Smith/Tax/Q2.pdf")});
  // Read without waiting, so the record must be gone by the time the writing command ends.
  EXPECT_TRUE(times_records().empty()) << "a write drops the other's";
  // Another mount shows that the dropped time does not come back from disk.
  remount();
  EXPECT_NE(modified("Smith/Tax/Q2.pdf"), 1500000200);
}

TEST_F(MountTimesTest, AnUnreadableRecordOfTimesIsLoggedAndLeftOut) {
  ready();
  output_of({"touch", "-d", "@1500000100", at("Smith/Tax/Q1.pdf")});
  const auto records = times_records();
  ASSERT_EQ(records.size(), 1u);
  host_->unmount();
  // JSON cut off after a key, written while no host is running that could replace it.
  tq::testing::write_file(records.front(), "{\"item\":");
  // A temporary file beside the record, as an interrupted write would leave; the next mount must
  // remove it.
  const auto left_by_a_cut_write = records.front().string() + ".tmp-00112233";
  tq::testing::write_file(left_by_a_cut_write, "{");

  const auto log = remount_logging();

  EXPECT_NE(log.find("unreadable record of a file's times"), std::string::npos) << log;
  EXPECT_FALSE(std::filesystem::exists(left_by_a_cut_write));
  EXPECT_NE(modified("Smith/Tax/Q1.pdf"), 1500000100);
  EXPECT_EQ(output_of({"cat", at("Smith/Tax/Q1.pdf")}), "abc");
  output_of({"touch", "-d", "@1500000300", at("Smith/Tax/Q1.pdf")});
  remount();
  EXPECT_EQ(modified("Smith/Tax/Q1.pdf"), 1500000300) << "a time set again replaces the record";
}

}  // namespace
}  // namespace zarvel::drive

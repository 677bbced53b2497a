// The FUSE host against an in-memory extension: what the framework's side does on its own
// (paging, the replica, errno, the working set, eviction, stale mounts), whatever the
// extension. The Drive's own mount tests run the real extension against the fake service.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <tq/testing/temp_folder.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "support/memory_extension.hpp"
#include "tq/platform/file_provider/fuse_host.hpp"

namespace tq::platform::file_provider {
namespace {

using testing::MemoryEntry;
using testing::MemoryExtension;
using tq::testing::names_in;
using tq::testing::read_file;
using tq::testing::TempFolder;
using tq::testing::write_file;

const std::string root{root_container_item_identifier};
const Domain domain{"com.example.memory", "Memory"};
const std::string working_set{working_set_container_item_identifier};

// Each test starts from one folder, Clients, holding letter.txt and the read-only ledger.csv. A
// test adds its own entries and sets the extension's behaviour, then calls mount() and works
// through ordinary file calls. It compares what the mount shows with what the extension holds.
class FuseHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    extension_->put("clients", {.parent = root, .name = "Clients", .is_folder = true});
    extension_->put("letter", {.parent = "clients", .name = "letter.txt", .bytes = "Dear client"});
    extension_->put("ledger", {.parent = "clients", .name = "ledger.csv", .bytes = "a,b", .capabilities = allows_reading});
  }

  void TearDown() override {
    // Unmounts while folder_ still exists, because the mount point lies inside it. host_ is null
    // when a test did not mount or has already let go of it.
    if (host_) host_->unmount();
  }

  // Mounts, or skips the test when this machine cannot mount FUSE at all.
  // `retry`: how long a failed send or deletion waits before it is tried again.
  void mount(std::chrono::milliseconds interval = std::chrono::hours(1),
             std::chrono::milliseconds retry = std::chrono::seconds(5)) {
    // A stale mount at the folder answers "not connected"; the host clears it.
    std::error_code stale;
    std::filesystem::create_directories(mount_point(), stale);
    FuseHostSettings settings{domain, mount_point(), folder_.path() / "replica", interval};
    settings.retry_interval = retry;
    auto host = FuseHost::mount(extension_, std::move(settings));
    if (!host && host.error().starts_with("FUSE is not available")) GTEST_SKIP() << host.error();
    ASSERT_TRUE(host) << host.error();
    host_ = *host;
  }

  std::filesystem::path mount_point() const { return folder_.path() / "mnt"; }
  std::filesystem::path at(const std::string& relative) const { return mount_point() / relative; }

  // Turns the callback into a blocking call; nullopt means success. The answer does not mean that
  // the changes have reached the mount: the follower thread applies them later, so tests go on
  // with eventually() or hold_next_read_of().
  static std::optional<Error> signal_working_set() {
    std::promise<std::optional<Error>> answer;
    Manager::manager_for_domain(domain)->signal_enumerator_for_container_item_identifier(
        std::string(working_set_container_item_identifier), [&](auto error) { answer.set_value(std::move(error)); });
    return answer.get_future().get();
  }

  static std::optional<Error> evict(const std::string& identifier) {
    std::promise<std::optional<Error>> answer;
    Manager::manager_for_domain(domain)->evict_item_with_identifier(
        identifier, [&](auto error) { answer.set_value(std::move(error)); });
    return answer.get_future().get();
  }

  // Waits for the follower thread to apply what a signal asked for.
  template <class Condition>
  static bool eventually(Condition condition) {
    // Up to 500 tries 10 ms apart give about five seconds, plus the time the condition itself
    // takes. The condition is checked once more after the last sleep.
    for (int i = 0; i < 500; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
  }

  // Holds the next read of `container` until `go`; the future is ready once it is held. The
  // hook owns what it uses: it may still be leaving when the test ends.
  std::future<void> hold_next_read_of(const std::string& container, std::shared_future<void> go) {
    auto held = std::make_shared<std::promise<void>>();
    extension_->pause_next_read_of(container, [held, go] {
      held->set_value();
      // The limit matters when a test fails early. A std::async future waits for its thread when
      // destroyed, and it may be destroyed before the promise behind `go`, so an endless wait here
      // would hang the test.
      go.wait_for(std::chrono::seconds(10));
    });
    return held->get_future();
  }

  // Gives 0 when the file opens and the errno otherwise, so success and failure can be compared as
  // one number.
  static int open_errno(const std::filesystem::path& path, int flags) {
    const int fd = ::open(path.c_str(), flags);
    if (fd >= 0) {
      ::close(fd);
      return 0;
    }
    return errno;
  }

  // Declared first because extension_ takes its path while being built. Members are destroyed in
  // reverse order, so the folder is removed after the host and the extension have been released
  // here.
  TempFolder folder_;
  std::shared_ptr<MemoryExtension> extension_ = std::make_shared<MemoryExtension>(folder_.path() / "downloads");
  std::shared_ptr<FuseHost> host_;
};

TEST_F(FuseHostTest, ListsEveryPageOfAFolderOnce) {
  // The 30 new files with the letter and the ledger make 32 entries: four pages of 7 and a last
  // one of 4. A page lost or listed twice would change the count.
  extension_->set_page_size(7);
  for (int i = 0; i < 30; ++i) extension_->put("n" + std::to_string(i), {.parent = "clients", .name = "n" + std::to_string(100 + i)});
  mount();
  EXPECT_EQ(names_in(mount_point()), std::vector<std::string>{"Clients"});
  const auto names = names_in(at("Clients"));
  EXPECT_EQ(names.size(), 32u);
  const int listings = extension_->listings();
  EXPECT_EQ(names_in(at("Clients")).size(), 32u);
  EXPECT_EQ(extension_->listings(), listings) << "a listed folder is served from the replica";
}

TEST_F(FuseHostTest, ShowsSizesAndCapabilitiesAsModes) {
  mount();
  struct stat letter {}, ledger {}, clients {};
  ASSERT_EQ(::stat(at("Clients/letter.txt").c_str(), &letter), 0);
  ASSERT_EQ(::stat(at("Clients/ledger.csv").c_str(), &ledger), 0);
  ASSERT_EQ(::stat(at("Clients").c_str(), &clients), 0);
  EXPECT_EQ(letter.st_size, 11);
  EXPECT_EQ(letter.st_mode, S_IFREG | 0644);
  // The ledger was put with allows_reading alone, so it loses the owner's write bit that the
  // letter, with the default capabilities, has.
  EXPECT_EQ(ledger.st_mode, S_IFREG | 0444);
  EXPECT_TRUE(S_ISDIR(clients.st_mode));
  EXPECT_EQ(extension_->fetches(), 0) << "stat never downloads";
}

TEST_F(FuseHostTest, FetchesOnFirstOpenAndAgainAfterEviction) {
  mount();
  EXPECT_EQ(read_file(at("Clients/letter.txt")), "Dear client");
  EXPECT_EQ(read_file(at("Clients/letter.txt")), "Dear client");
  EXPECT_EQ(extension_->fetches(), 1);

  // The eviction has to drop the local copy by itself: no signal follows the put, so the new bytes
  // can only come from a second fetch.
  EXPECT_FALSE(evict("letter"));
  extension_->put("letter", {.parent = "clients", .name = "letter.txt", .bytes = "Dear client, again", .version = 2});
  EXPECT_EQ(read_file(at("Clients/letter.txt")), "Dear client, again");
  EXPECT_EQ(extension_->fetches(), 2);
  EXPECT_TRUE(evict("unknown")->is(file_provider_error_domain, no_such_item));
}

// Whether the kernel holds every page of the file in its cache, as a program opening it now finds it.
bool wholly_cached(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  struct stat status {};
  ::fstat(fd, &status);
  const auto size = static_cast<std::size_t>(status.st_size);
  // Mapping the file does not read it, so mincore reports what was in the cache already. The
  // mapping stays valid after the descriptor is closed. An empty file gives false, because mmap
  // refuses a length of zero.
  void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) return false;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // One byte for each page, rounded up: with 4096-byte pages, 1 MiB needs 256 entries and one byte
  // more would need 257.
  std::vector<unsigned char> resident((size + page - 1) / page);
  const bool answered = ::mincore(mapped, size, resident.data()) == 0;
  ::munmap(mapped, size);
  // Only the lowest bit of each entry says whether the page is resident; the other bits are
  // reserved and have to be masked off.
  return answered && std::all_of(resident.begin(), resident.end(), [](unsigned char pages) { return (pages & 1) != 0; });
}

TEST_F(FuseHostTest, KeepsTheBytesReadInTheKernelsCacheForTheNextReaderUntilTheyChange) {
  const std::string scan(1 << 20, 'a');
  extension_->put("scan", {.parent = "clients", .name = "scan.pdf", .bytes = scan});
  mount();
  // The first open looks up a folder never listed, and fetches.
  EXPECT_EQ(read_file(at("Clients/scan.pdf")), scan);

  EXPECT_TRUE(wholly_cached(at("Clients/scan.pdf"))) << "the next reader finds the pages read";
  EXPECT_EQ(extension_->fetches(), 1);

  // New bytes of the same size and date: only the host can tell the kernel.
  const std::string rescanned(scan.size(), 'b');
  extension_->put("scan", {.parent = "clients", .name = "scan.pdf", .bytes = rescanned, .version = 2});
  EXPECT_FALSE(signal_working_set());
  // Reads again until the follower has applied the change, since until then the old pages may
  // still be served.
  EXPECT_TRUE(eventually([&] { return read_file(at("Clients/scan.pdf")) == rescanned; }));
}

TEST_F(FuseHostTest, AFailedFetchIsTheOpenersErrno) {
  struct Case {
    Error error;
    int expected;
  };
  // A missing item and a missing sign-in have an errno of their own; the unreachable server and
  // the error from the other domain both end as EIO.
  const std::vector<Case> cases{
      {Error::file_provider(no_such_item), ENOENT},
      {Error::file_provider(not_authenticated), EACCES},
      {Error::file_provider(server_unreachable), EIO},
      {Error::cocoa(file_write_unknown), EIO},
  };
  mount();
  // No fetch succeeds in this loop, so the document stays without a local copy and each open has
  // to ask the extension again.
  for (const auto& [error, expected] : cases) {
    extension_->fail_fetches_with(error);
    EXPECT_EQ(open_errno(at("Clients/letter.txt"), O_RDONLY), expected) << error.domain << ' ' << error.code;
  }
  extension_->fail_fetches_with(std::nullopt);
  EXPECT_EQ(read_file(at("Clients/letter.txt")), "Dear client") << "a failure is not remembered";
}

TEST_F(FuseHostTest, AReadOnlyDocumentRefusesWritesEvenToRoot) {
  mount();
  // Root is normally not held back by mode bits, so mode 0444 alone would not give these refusals.
  // Opening for writing, opening with O_TRUNC and truncating by path are tried separately, and the
  // bytes must be intact after all three.
  EXPECT_EQ(open_errno(at("Clients/ledger.csv"), O_WRONLY), EACCES);
  EXPECT_EQ(open_errno(at("Clients/ledger.csv"), O_WRONLY | O_TRUNC), EACCES);
  EXPECT_EQ(::truncate(at("Clients/ledger.csv").c_str(), 0), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(extension_->entry("ledger")->bytes, "a,b");
}

TEST_F(FuseHostTest, SendsNewFilesFoldersAndWritesWhenClosed) {
  mount();
  write_file(at("Clients/new.txt"), "fresh");
  // A new file is offered a moment after its close.
  ASSERT_TRUE(eventually([&] { return extension_->identifier_of("clients", "new.txt").has_value(); }));
  const auto created = extension_->identifier_of("clients", "new.txt");
  EXPECT_EQ(extension_->entry(*created)->bytes, "fresh");

  // Unlike a new file, a folder is looked up without waiting: the extension must know it by the
  // time mkdir returns.
  ASSERT_EQ(::mkdir(at("Clients/Tax").c_str(), 0755), 0);
  const auto tax = extension_->identifier_of("clients", "Tax");
  ASSERT_TRUE(tax);
  EXPECT_TRUE(extension_->entry(*tax)->is_folder);

  // Appending needs the old bytes, which accounts for the one fetch counted below. The extension
  // is checked right after close(), so the changed document must have been sent before close()
  // returns.
  const int fd = ::open(at("Clients/letter.txt").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "!", 1), 1);
  EXPECT_EQ(::close(fd), 0);
  EXPECT_EQ(extension_->entry("letter")->bytes, "Dear client!");
  EXPECT_EQ(read_file(at("Clients/letter.txt")), "Dear client!");
  EXPECT_EQ(extension_->fetches(), 1) << "the bytes just sent are the local copy's";
}

TEST_F(FuseHostTest, RenamesMovesAndDeletesThroughTheExtension) {
  mount();
  ASSERT_EQ(::mkdir(at("Clients/Archive").c_str(), 0755), 0);
  const auto archive = *extension_->identifier_of("clients", "Archive");
  // Changes the parent and the name in one call. The item must stay the same one under the
  // identifier "letter", not become a new document with the old one deleted.
  std::filesystem::rename(at("Clients/letter.txt"), at("Clients/Archive/old letter.txt"));
  EXPECT_EQ(extension_->entry("letter")->parent, archive);
  EXPECT_EQ(extension_->entry("letter")->name, "old letter.txt");
  EXPECT_EQ(names_in(at("Clients/Archive")), std::vector<std::string>{"old letter.txt"});

  // The folder is refused while it still holds the letter and goes once the letter is deleted.
  // Both deletions must have reached the extension when the calls return.
  EXPECT_EQ(::rmdir(at("Clients/Archive").c_str()), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  std::filesystem::remove(at("Clients/Archive/old letter.txt"));
  EXPECT_FALSE(extension_->entry("letter"));
  EXPECT_EQ(::rmdir(at("Clients/Archive").c_str()), 0);
  EXPECT_FALSE(extension_->entry(archive));
}

// Two reads are begun before the renames and finish after them: the working set's changes and the
// listing of Old. Taken at face value, the first could put the memo back in Inbox and the second
// could empty Old of both files. The moves made through the mount have to win over both.
TEST_F(FuseHostTest, WhatWasReadBeforeAnEditArrivesAfterItWithoutUndoingIt) {
  extension_->put("inbox", {.parent = root, .name = "Inbox", .is_folder = true});
  extension_->put("memo", {.parent = "inbox", .name = "memo.txt", .bytes = "memo"});
  extension_->put("old", {.parent = root, .name = "Old", .is_folder = true});
  mount();
  ASSERT_EQ(names_in(at("Inbox")), std::vector<std::string>{"memo.txt"});
  ASSERT_EQ(names_in(at("Clients")).size(), 2u);
  // A change the working set reports with the memo still in Inbox.
  extension_->put("memo", {.parent = "inbox", .name = "memo.txt", .bytes = "memo", .version = 2});
  std::promise<void> release;
  const auto released = release.get_future().share();
  auto changes_read = hold_next_read_of(working_set, released);
  auto listing_read = hold_next_read_of("old", released);
  // Listing Old blocks while its read is held, so it runs on a thread of its own and the test can
  // go on to the renames.
  auto listing = std::async(std::launch::async, [&] { return names_in(at("Old")); });
  EXPECT_FALSE(signal_working_set());
  // Both reads must be under way before the renames; otherwise they could start afterwards, see
  // the new state and prove nothing.
  ASSERT_EQ(changes_read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  ASSERT_EQ(listing_read.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  std::filesystem::rename(at("Inbox/memo.txt"), at("Old/memo.txt"));
  std::filesystem::rename(at("Clients/letter.txt"), at("Old/letter.txt"));
  release.set_value();
  // Waits until the delayed listing has been answered, so that whatever it did to Old is in place
  // before the checks.
  listing.get();
  // The follower reads the next changes only once it applied the ones it held; those, which
  // carry the moves, wait until the mount was looked at.
  std::promise<void> looked;
  // The hold is set before the signal, or the follower could make its next read before there is
  // anything to stop it.
  auto next_read = hold_next_read_of(working_set, looked.get_future().share());
  EXPECT_FALSE(signal_working_set());
  ASSERT_EQ(next_read.wait_for(std::chrono::seconds(10)), std::future_status::ready);

  EXPECT_EQ(names_in(at("Old")), (std::vector<std::string>{"letter.txt", "memo.txt"}));
  // Removing Inbox works only if it is empty, so this shows that the older change did not bring
  // the memo back.
  EXPECT_EQ(::rmdir(at("Inbox").c_str()), 0) << std::strerror(errno);
  looked.set_value();
}

// The order is the point. The reply replaces the letter, whose deletion is put off; the follower
// reads changes while both exist; the letter then goes, and only after that are those changes
// applied. They may still carry the name "letter (2).txt", which must not replace the name that
// the rename gave.
TEST_F(FuseHostTest, AReplacementKeepsItsNameWhenChangesReadBeforeTheReplacedItemWentArriveAfter) {
  // While both are there, the provider shows the replacing item as "letter (2).txt".
  extension_->show_same_names_apart();
  extension_->put("inbox", {.parent = root, .name = "Inbox", .is_folder = true});
  extension_->put("reply", {.parent = "inbox", .name = "letter.txt", .bytes = "Dear client, again"});
  extension_->put("memo", {.parent = "clients", .name = "memo.txt", .bytes = "memo"});
  extension_->put("note", {.parent = "inbox", .name = "note.txt", .bytes = "note"});
  extension_->reject_deletion_of("letter", MemoryExtension::Refusal::for_a_while);
  // Short enough to wait out in a test. The follower's interval is an hour, so during the test it
  // moves only when signalled.
  const auto retry = std::chrono::milliseconds(500);
  mount(std::chrono::hours(1), retry);
  ASSERT_EQ(names_in(at("Inbox")), (std::vector<std::string>{"letter.txt", "note.txt"}));
  // The same three names are expected before and after each replacement, because a replacing file
  // takes over a name already in the folder.
  const std::vector<std::string> replaced{"ledger.csv", "letter.txt", "memo.txt"};
  ASSERT_EQ(names_in(at("Clients")), replaced);

  // The replaced document's deletion is refused for a while, and owed.
  std::filesystem::rename(at("Inbox/letter.txt"), at("Clients/letter.txt"));
  ASSERT_EQ(names_in(at("Clients")), replaced);
  // The follower reads the changes while the replaced document is still there, and is held.
  std::promise<void> release;
  auto changes_read = hold_next_read_of(working_set, release.get_future().share());
  EXPECT_FALSE(signal_working_set());
  ASSERT_EQ(changes_read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The owed deletion is made with the next replacement's, once its time has come.
  extension_->accept_deletion_of("letter");
  // Two retry intervals, one second in all, make sure that the owed deletion is due when the next
  // rename comes.
  std::this_thread::sleep_for(retry * 2);
  std::filesystem::rename(at("Inbox/note.txt"), at("Clients/memo.txt"));
  // Has to hold before the release: with the letter still there, the held changes would not be out
  // of date and the test would show nothing.
  ASSERT_FALSE(extension_->entry("letter"));
  release.set_value();

  // The changes the follower applies next are read after it applied the held ones.
  std::promise<void> looked;
  auto next_read = hold_next_read_of(working_set, looked.get_future().share());
  EXPECT_FALSE(signal_working_set());
  ASSERT_EQ(next_read.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(names_in(at("Clients")), replaced);
  EXPECT_EQ(read_file(at("Clients/letter.txt")), "Dear client, again");
  looked.set_value();
}

// Here the refusal is not the temporary kind, so unlink itself must fail with EPERM and the name
// must stay. A deletion refused for a while, as in the test before, is owed instead.
TEST_F(FuseHostTest, ARejectedDeletionKeepsTheItem) {
  extension_->reject_deletion_of("letter");
  mount();
  EXPECT_EQ(::unlink(at("Clients/letter.txt").c_str()), -1);
  EXPECT_EQ(errno, EPERM);
  EXPECT_TRUE(std::filesystem::exists(at("Clients/letter.txt")));
}

TEST_F(FuseHostTest, AnExcludedNameStaysLocal) {
  extension_->exclude_names_starting_with("~$");
  mount();
  write_file(at("Clients/~$draft.docx"), "scratch");
  EXPECT_FALSE(extension_->identifier_of("clients", "~$draft.docx"));
  EXPECT_EQ(read_file(at("Clients/~$draft.docx")), "scratch");

  // Saved under a name the provider takes, as an editor does, it becomes a document.
  std::filesystem::rename(at("Clients/~$draft.docx"), at("Clients/draft.docx"));
  ASSERT_TRUE(eventually([&] { return extension_->identifier_of("clients", "draft.docx").has_value(); }));
  const auto saved = extension_->identifier_of("clients", "draft.docx");
  EXPECT_EQ(extension_->entry(*saved)->bytes, "scratch");
}

TEST_F(FuseHostTest, FollowsTheWorkingSetWhenSignalled) {
  mount();
  // Clients has to be listed before the changes. A first listing made afterwards would show the
  // new state anyway, even if the signal had done nothing.
  ASSERT_EQ(names_in(at("Clients")).size(), 2u);
  extension_->put("memo", {.parent = "clients", .name = "memo.txt", .bytes = "new"});
  // The same identifier under a new name is a rename, so one signal has to carry an addition, a
  // rename and a deletion together.
  extension_->put("letter", {.parent = "clients", .name = "letter (final).txt", .bytes = "Dear client"});
  extension_->erase("ledger");
  EXPECT_FALSE(signal_working_set());
  const std::vector<std::string> expected{"letter (final).txt", "memo.txt"};
  EXPECT_TRUE(eventually([&] { return names_in(at("Clients")) == expected; })) << ::testing::PrintToString(names_in(at("Clients")));
  EXPECT_EQ(read_file(at("Clients/memo.txt")), "new");
}

TEST_F(FuseHostTest, ListsAfreshWhenTheAnchorExpired) {
  mount();
  ASSERT_EQ(names_in(at("Clients")).size(), 2u);
  extension_->put("memo", {.parent = "clients", .name = "memo.txt"});
  // With its anchor expired the host cannot ask for what changed since then. It has to list again
  // to find the memo, while the signal itself still succeeds.
  extension_->expire_anchors();
  EXPECT_FALSE(signal_working_set());
  EXPECT_TRUE(eventually([&] { return names_in(at("Clients")).size() == 3u; }));
}

TEST_F(FuseHostTest, FollowsTheWorkingSetAtTheInterval) {
  // No signal is sent in this test, so the memo can only appear through the 50 ms interval.
  mount(std::chrono::milliseconds(50));
  ASSERT_EQ(names_in(at("Clients")).size(), 2u);
  extension_->put("memo", {.parent = "clients", .name = "memo.txt"});
  EXPECT_TRUE(eventually([&] { return names_in(at("Clients")).size() == 3u; }));
}

TEST_F(FuseHostTest, ClearsTheMountOfAKilledHost) {
  std::filesystem::create_directories(mount_point());
  // Forks before this process mounts anything, because fork copies only the calling thread and the
  // child would lack the threads of a running host.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto host = FuseHost::mount(extension_, {domain, mount_point(), folder_.path() / "replica-child", std::chrono::hours(1)});
    // _exit skips destructors and exit handlers, so the child does not delete the folder it shares
    // with the parent. Status 3 tells a failed mount from death by the signal.
    if (!host) ::_exit(3);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 3) GTEST_SKIP() << "FUSE cannot mount here";
  struct statvfs ignored {};
  // SIGKILL leaves no chance to unmount, so the mount stays with nobody serving it. ENOTCONN
  // confirms that state before the new host has to clear it.
  ASSERT_EQ(::statvfs(mount_point().c_str(), &ignored), -1);
  ASSERT_EQ(errno, ENOTCONN);
  mount();
  EXPECT_EQ(names_in(mount_point()), std::vector<std::string>{"Clients"});
}

TEST_F(FuseHostTest, UnmountsCleanlyAndAnswersNoMoreForTheDomain) {
  mount();
  ASSERT_EQ(names_in(mount_point()), std::vector<std::string>{"Clients"});
  host_->unmount();
  // With the mount gone, the path leads to the bare folder underneath, which is empty.
  EXPECT_TRUE(names_in(mount_point()).empty());
  host_.reset();
  EXPECT_EQ(Manager::manager_for_domain(domain), nullptr);
}

}  // namespace
}  // namespace tq::platform::file_provider

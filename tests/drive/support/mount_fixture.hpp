#pragma once

// The extension against the fake service's Drive, mounted with the FUSE host in a temporary
// folder, and used the way a person uses it: with the ordinary commands (ls, stat, cat, cp,
// mv, rm, mkdir) run as programs of their own. Every command is bounded by `timeout`, so that
// a host that stops answering fails the test with status 124 instead of hanging it.
//
// Tests skip, saying why, only when this machine cannot mount FUSE at all; a host that cannot
// mount where libfuse can is a failure.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tq/testing/child_program.hpp>
#include <tq/testing/fake_documents.hpp>
#include <tq/testing/temp_folder.hpp>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/drive_extension_fixture.hpp"
#include "support/fuse_probe.hpp"
#include "support/stalled_route.hpp"
#include "tq/base/sha256.hpp"
#include "tq/platform/file_provider/fuse_host.hpp"

namespace zarvel::drive::testing {

// The change interval of a test that checks that only a signal brings a change in.
inline constexpr std::chrono::milliseconds never_on_its_own = std::chrono::hours(1);

class MountFixture : public DriveExtensionFixture {
 protected:
  void SetUp() override {
    DriveExtensionFixture::SetUp();
    if (const auto& reason = why_fuse_cannot_mount()) GTEST_SKIP() << *reason;
  }

  void TearDown() override {
    // Unmounted before the extension and its cores go, which the file system calls.
    if (host_) host_->unmount();
    host_.reset();
    DriveExtensionFixture::TearDown();
  }

  // The app registered, the extension opened, and its domain mounted at `drive()`; `deadline`
  // bounds every wait for the extension in place of the host's own deadlines.
  void mount(std::chrono::milliseconds change_interval = std::chrono::milliseconds(100),
             std::optional<std::chrono::milliseconds> deadline = std::nullopt) {
    app_adopts_firm_and_registers();
    open_extension();
    // A stale mount left there answers ENOTCONN; clearing it is the host's part.
    std::error_code left_to_the_host;
    std::filesystem::create_directories(drive(), left_to_the_host);
    change_interval_ = change_interval;
    deadline_ = deadline;
    mount_host();
  }

  // Unmounts, and mounts a new host over the same replica folder, as the next start does.
  void remount() {
    host_->unmount();
    host_.reset();
    mount_host();
  }

  // Unmounts, empties the replica folder, and mounts again: what the host shows then comes
  // from the service alone, as on a new computer.
  void remount_over_emptied_replica() {
    host_->unmount();
    host_.reset();
    std::filesystem::remove_all(replica());
    mount_host();
  }

  // remount(), and what the host logged while mounting (not while unmounting).
  std::string remount_logging() {
    host_->unmount();
    host_.reset();
    ::testing::internal::CaptureStderr();
    mount_host();
    return ::testing::internal::GetCapturedStderr();
  }

  void mount_host() {
    fp::FuseHostSettings settings{.domain = domain_,
                                  .mount_point = drive(),
                                  .replica_folder = replica(),
                                  .change_interval = change_interval_,
                                  .creation_hold = creation_hold_,
                                  .retry_interval = std::chrono::milliseconds(100),
                                  .unmount_wait = unmount_wait_};
    if (deadline_) settings.answer_deadline = settings.transfer_deadline = *deadline_;
    auto host = fp::FuseHost::mount(extension_, std::move(settings));
    ASSERT_TRUE(host) << host.error();
    host_ = *host;
  }

  std::filesystem::path drive() const { return scratch_.file("Drive"); }
  std::filesystem::path replica() const { return scratch_.file("replica"); }
  // A path in the mounted Drive.
  std::string at(const std::string& relative) const { return (drive() / relative).string(); }

  // A command run to its end (at most 30 s), its standard output and error apart.
  tq::testing::ChildOutcome run(std::vector<std::string> command) {
    const auto n = std::to_string(++commands_);
    std::vector<std::string> bounded{"--kill-after=5", "30"};
    bounded.insert(bounded.end(), command.begin(), command.end());
    return tq::testing::run_child({.program = "timeout",
                                   .arguments = std::move(bounded),
                                   .output_file = scratch_.file("out-" + n),
                                   .error_file = scratch_.file("err-" + n)});
  }

  // What a command that must succeed wrote.
  std::string output_of(std::vector<std::string> command) {
    const auto outcome = run(command);
    EXPECT_TRUE(outcome.succeeded()) << command.front() << " ended " << outcome.status() << ": " << outcome.err;
    return outcome.out;
  }

  // The names `ls -A` shows in a folder of the Drive, in its order (sorted by the C locale).
  std::vector<std::string> ls(const std::string& relative) {
    std::vector<std::string> names;
    std::istringstream lines(output_of({"env", "LC_ALL=C", "ls", "-A", "-1", at(relative)}));
    for (std::string name; std::getline(lines, name);) names.push_back(name);
    return names;
  }

  // A file outside the Drive holding `contents`.
  std::string outside_file(const std::string& name, const std::string& contents) const {
    const auto path = scratch_.file(name);
    tq::testing::write_file(path, contents);
    return path.string();
  }

  // A document of the service whose content downloads answer `bytes`, with their size and digest.
  void add_document(std::string id, std::string account, std::string name, const std::string& bytes,
                    std::optional<std::string> parent = std::nullopt, bool read_only = false) {
    drive_->add_item({.id = id,
                      .account_id = std::move(account),
                      .parent_id = std::move(parent),
                      .name = std::move(name),
                      .size = static_cast<std::int64_t>(bytes.size()),
                      .sha256 = tq::base::sha256_hex(bytes),
                      .content_rev = 1,
                      .read_only = read_only});
    drive_->set_content(id, bytes);
  }

  // Whether the service holds `bytes` as the document of Smith named `name`.
  bool on_the_service(const std::string& name, const std::string& bytes) const {
    const auto item = item_named("smith", name);
    return item && item->sha256 == tq::base::sha256_hex(bytes);
  }

  // The service's item of the client named `name`, if any.
  std::optional<tq::testing::FakeDriveItem> item_named(const std::string& account, const std::string& name) const {
    for (auto& item : drive_->items_of(account)) {
      if (item.name == name) return item;
    }
    return std::nullopt;
  }

  // The bytes the replica keeps pending under each record whose text contains `marker`, sorted.
  std::vector<std::string> kept_with(const std::string& marker) const {
    std::vector<std::string> kept;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(replica() / "pending", error)) {
      if (entry.path().extension() != ".item") continue;
      if (tq::testing::read_file(entry.path()).find(marker) == std::string::npos) continue;
      kept.push_back(tq::testing::read_file(replica() / "pending" / entry.path().stem()));
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  }

  // The service refuses every deletion of a document or folder for a while (503), until
  // `refuse_when({})`.
  void refuse_deletions() {
    firm_.refuse_when([](const tq::testing::RecordedRequest& request) -> std::optional<tq::testing::Reply> {
      if (request.method != "DELETE" || !request.path().starts_with("/v1/documents/")) return std::nullopt;
      return tq::testing::Reply::json(503, "{}");
    });
  }
  // How many deletions of a document or folder the service was asked for, refused or not.
  std::size_t deletions_asked() const {
    const auto requests = firm_.requests();
    return static_cast<std::size_t>(std::ranges::count_if(requests, [](const tq::testing::RecordedRequest& request) {
      return request.method == "DELETE" && request.path().starts_with("/v1/documents/");
    }));
  }

  std::size_t downloads_of(const std::string& id) const {
    return firm_.requests_for("GET", "/v1/documents/" + id + "/content").size();
  }

  // A program that holds a file of the Drive open until it is let go. It closes no descriptor
  // of the file before (a close of one, a shell's redirection included, may tell the host the
  // file was closed).
  struct HeldOpen {
    std::filesystem::path go;
    std::unique_ptr<tq::testing::RunningChild> child;
  };
  // Opened for writing, truncating it, with `bytes` written.
  HeldOpen hold_open(const std::string& relative, const std::string& bytes) {
    return hold("exec 3>\"$1\" && exec 1>&3 && printf %s \"$2\"", relative, bytes);
  }
  // Opened for reading only.
  HeldOpen hold_reading(const std::string& relative) { return hold("exec 3<\"$1\"", relative, ""); }
  // `opening` opens the file ($1) on descriptor 3, and may use $2 (`argument`); `on_go`, if
  // any, runs once it is let go, before the file is closed.
  HeldOpen hold(const std::string& opening, const std::string& relative, const std::string& argument,
                const std::string& on_go = "") {
    const auto tag = "holder-" + std::to_string(++holders_);
    HeldOpen held{scratch_.file(tag + "-go"), nullptr};
    const auto opened = scratch_.file(tag + "-opened");
    EXPECT_EQ(::mkfifo(held.go.c_str(), 0600), 0);
    held.child = std::make_unique<tq::testing::RunningChild>(tq::testing::ChildProgram{
        .program = "sh",
        .arguments = {"-c", opening + " && exec 4>\"$4\" && read go < \"$3\"" + (on_go.empty() ? "" : " && " + on_go),
                      "sh", at(relative), argument,
                      held.go.string(), opened.string()},
        .error_file = scratch_.file(tag + "-err")});
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(opened); })) << relative << " held open";
    return held;
  }
  // Closes the file, and waits for its holder to end.
  void let_go(HeldOpen& writer) {
    int fd = -1;
    EXPECT_TRUE(eventually([&] { return (fd = ::open(writer.go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) >= 0; }));
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "\n", 1), 1);
      ::close(fd);
    }
    writer.child->wait();
  }

  // Polls `done` until it holds or `timeout` passes; whether it held.
  static bool eventually(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // Tells the host, as the app does, that the working set changed on the service.
  void signal_working_set() {
    const auto manager = fp::Manager::manager_for_domain(domain_);
    ASSERT_NE(manager, nullptr) << "the mounted host serves the domain's manager";
    std::promise<std::optional<fp::Error>> answered;
    manager->signal_enumerator_for_container_item_identifier(
        fp::ItemIdentifier(fp::working_set_container_item_identifier),
        [&answered](std::optional<fp::Error> error) { answered.set_value(std::move(error)); });
    auto answer = answered.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto error = answer.get();
    EXPECT_FALSE(error) << describe(*error);
  }

  // A first pass takes the working set's anchor, so that the next one reads the feed after it.
  // For a mount that shows Smith alone.
  void take_the_anchor() {
    drive_->add_client({.id = "brown", .name = "Brown"});
    signal_working_set();
    ASSERT_TRUE(eventually([this] { return ls("") == std::vector<std::string>{"Brown", "Smith"}; }));
  }

  // Starts a pass whose page of changes waits inside the service until `page` is released;
  // back once the pass has asked for it. An edit made here meanwhile lands while the page is
  // read.
  void hold_the_next_page(const StalledRoute& page) {
    firm_.refuse_when([hold = page.holder()](const tq::testing::RecordedRequest& request) {
      if (request.method == "GET" && request.path() == "/v1/drive/changes") hold();
      return std::optional<tq::testing::Reply>();
    });
    const auto pages = firm_.requests_for("GET", "/v1/drive/changes").size();
    signal_working_set();
    ASSERT_TRUE(eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > pages; }))
        << "the pass asks for its page";
  }

  // The manager's eviction of a document's local copy; its error, if any.
  std::optional<fp::Error> evict(const std::string& id) {
    const auto manager = fp::Manager::manager_for_domain(domain_);
    if (manager == nullptr) return fp::Error::file_provider(fp::provider_not_found);
    std::promise<std::optional<fp::Error>> answered;
    manager->evict_item_with_identifier(fp::ItemIdentifier(id), [&answered](std::optional<fp::Error> error) {
      answered.set_value(std::move(error));
    });
    auto answer = answered.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "eviction answered";
    return answer.get();
  }

  // The service takes uploads, each settled as it completes, and holds the client Smith with
  // its folder Tax (f1).
  void smith_with_tax_folder() {
    drive_->serve_uploads_of(documents_);
    documents_.settle_on_complete(true);
    drive_->add_client({.id = "smith", .name = "Smith"});
    drive_->add_item(folder("f1", "smith", "Tax"));
  }

  // The service as smith_with_tax_folder() leaves it, with Tax/Q1.pdf (d1) holding "abc",
  // mounted.
  void mount_smith_with_q1(std::chrono::milliseconds change_interval = std::chrono::milliseconds(100)) {
    smith_with_tax_folder();
    add_document("d1", "smith", "Q1.pdf", "abc", "f1");
    mount(change_interval);
    ASSERT_EQ(ls("Smith/Tax"), (std::vector<std::string>{"Q1.pdf"}));
  }

  // Two documents under one name, Tax/Q1.pdf (d1) holding `in_tax` and `other`/Q1.pdf (d2, in
  // the folder f2) holding `in_other`, mounted with no change pass of the host's own.
  void mount_smith_with_q1_in_two_folders(const std::string& other, const std::string& in_tax,
                                          const std::string& in_other) {
    smith_with_tax_folder();
    drive_->add_item(folder("f2", "smith", other));
    add_document("d1", "smith", "Q1.pdf", in_tax, "f1");
    add_document("d2", "smith", "Q1.pdf", in_other, "f2");
    mount(never_on_its_own);
  }

  tq::testing::TempFolder scratch_;
  tq::testing::FakeDocuments documents_{firm_, "/v1"};
  std::shared_ptr<fp::FuseHost> host_;
  // How long unmounting waits for the sends in flight; set before mount().
  std::chrono::milliseconds unmount_wait_{std::chrono::seconds(10)};
  // How long a new file waits after its close before it is offered; none unless a test sets
  // one before mount(), so that the service holds a new file once its close returns.
  std::chrono::milliseconds creation_hold_{0};

 private:
  std::chrono::milliseconds change_interval_{};
  std::optional<std::chrono::milliseconds> deadline_;
  int commands_ = 0;
  int holders_ = 0;
};

}  // namespace zarvel::drive::testing

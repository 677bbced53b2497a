#include "mounted.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <expected>
#include <fstream>
#include <system_error>

#include "detach_mount.hpp"
#include "errno_of.hpp"
#include "operations.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

namespace fs = std::filesystem;

namespace {

// Idle workers libfuse keeps for requests that wait on the extension.
constexpr unsigned int max_idle_threads = 16;
constexpr int read_ahead_kib = 512;

std::optional<std::string> fuse_device_problem() {
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) return "FUSE is not available here: /dev/fuse: " + std::string(std::strerror(errno));
  ::close(fd);
  return std::nullopt;
}

// The replica starts empty at every mount: inode numbers and versions are not kept across
// mounts, so a copy left by an earlier one could never be matched to its item. Pending files
// and the times set on documents are kept apart, with records that name their items.
//
// Each mount keeps its local copies in a folder of its own, numbered after the last one, so that
// nothing read through an earlier mount's inode number finds another file's bytes. A send an
// unmount cut short reads its pending record's bytes, never a copy (bytes_to_send): they are
// still there, and this mount sends the record again.
std::expected<fs::path, std::string> prepare_replica_folder(const fs::path& folder) {
  const auto contents = folder / "contents";
  std::error_code error;
  std::uint64_t last = 0;
  for (const auto& entry : fs::directory_iterator(contents, error)) {
    const auto name = entry.path().filename().string();
    std::uint64_t number = 0;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (parsed == std::errc{} && end == name.data() + name.size()) last = std::max(last, number);
  }
  fs::remove_all(contents, error);
  const auto own = contents / std::to_string(last + 1);
  fs::create_directories(own, error);
  if (error) return std::unexpected("cannot create the replica folder " + folder.string() + ": " + error.message());
  fs::permissions(folder, fs::perms::owner_all, error);
  fs::permissions(contents, fs::perms::owner_all, error);
  fs::permissions(own, fs::perms::owner_all, error);
  return own;
}

// What the kernel shows of the mount in the mount table.
std::string mount_options(const Domain& domain) {
  return "fsname=" + domain.identifier + ",subtype=zarvel-drive";
}

// The kernel reads ahead of a reader 128 KiB at a time on a FUSE mount, so a document's first
// read crosses to the host in small requests. Where this user may set the mount's window,
// 512 KiB halved the first read of a fetched 1 GiB document here; 1 MiB and more made it
// several times slower.
void widen_read_ahead(const fs::path& mount_point) {
  struct stat status {};
  if (::stat(mount_point.c_str(), &status) != 0) return;
  const auto setting = "/sys/class/bdi/" + std::to_string(major(status.st_dev)) + ":" +
                       std::to_string(minor(status.st_dev)) + "/read_ahead_kb";
  std::ofstream(setting) << read_ahead_kib;
}

}  // namespace

class FuseHost::Mounted::Waiting {
 public:
  explicit Waiting(Mounted& mounted) : mounted_(mounted) {}
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;
  ~Waiting() { mounted_.stop_waiting(); }

 private:
  Mounted& mounted_;
};

std::shared_ptr<FuseHost::Mounted::Waiting> FuseHost::Mounted::waiting() {
  std::scoped_lock lock(state_mutex_);
  ++waiting_count_;
  return std::make_shared<Waiting>(*this);
}

void FuseHost::Mounted::stop_waiting() {
  std::scoped_lock lock(state_mutex_);
  --waiting_count_;
  state_changed_.notify_all();
}

FuseHost::Mounted::Done FuseHost::Mounted::replied_within(std::chrono::milliseconds limit, std::string action,
                                                         const Node& node, Done done) {
  // An errno already logged where it was chosen, or the deadline's (or the cut's) failure.
  using Outcome = std::expected<std::optional<int>, Error>;
  auto answered = within<Outcome>(limit, [done = std::move(done), action = std::move(action), name = node.name,
                                          identifier = node.identifier](Outcome outcome) {
    done(outcome ? *outcome : std::optional(fuse::errno_of(outcome.error(), {action, name, identifier})));
  });
  return [answered = std::move(answered)](std::optional<int> error) { answered(error); };
}

bool FuseHost::Mounted::left_tree(Inode inode) const {
  const auto node = replica_.find(inode);
  return !node || node->parent == 0;
}

bool FuseHost::Mounted::out_of_sight(Inode inode) const {
  // A file removed here, or whose place another took, has given its record up by then.
  return left_tree(inode) && pending_.holds(inode);
}

bool FuseHost::Mounted::shown_elsewhere(Inode inode, const Item& item) const {
  const auto holder = replica_.inode_of(item.item_identifier());
  return holder && *holder != inode && !left_tree(*holder);
}

FuseHost::Mounted::Mounted(std::shared_ptr<ReplicatedExtension> extension, FuseHostSettings settings)
    : extension_(std::move(extension)),
      settings_(std::move(settings)),
      kept_times_(settings_.replica_folder / "times"),
      replica_(kept_times_),
      pending_(settings_.replica_folder / "pending", settings_.retry_interval),
      owed_(settings_.replica_folder / "owed_removals.json", settings_.retry_interval) {}

FuseHost::Mounted::~Mounted() { unmount(); }

std::optional<std::string> FuseHost::Mounted::start() {
  if (auto problem = fuse_device_problem()) return problem;
  auto contents = prepare_replica_folder(settings_.replica_folder);
  if (!contents) return contents.error();
  contents_folder_ = std::move(*contents);
  // Deletions that wait on pending files name them by key: no new file may be given one.
  owed_.open();
  if (auto problem = pending_.open(owed_.highest_key())) return problem;
  if (auto problem = kept_times_.open()) return problem;
  release_settled_replacements();
  for (const auto& removal : owed_.all()) {
    // A withdrawn creation that landed ends with that deletion: it is not offered again.
    if (removal.ends) pending_.deleting_what_it_made(*removal.ends);
    replica_.hide(removal.item);
    // Nothing is shown yet, so the kernel has nothing to forget.
    if (removal.by) static_cast<void>(replica_.show_as(*removal.by, removal.name));
  }
  log_pending("mounted");
  if (!clear_stale_mount(settings_.mount_point)) {
    return "a stale mount at " + settings_.mount_point.string() + " could not be cleared";
  }
  const auto options = mount_options(settings_.domain);
  fuse_args args = FUSE_ARGS_INIT(0, nullptr);
  for (const char* argument : {"zarvel-drive", "-o", options.c_str()}) fuse_opt_add_arg(&args, argument);
  session_ = fuse_session_new(&args, &fuse::operations(), sizeof(fuse_lowlevel_ops), this);
  fuse_opt_free_args(&args);
  if (!session_) return "cannot start a FUSE session";
  if (fuse_session_mount(session_, settings_.mount_point.c_str()) != 0) {
    fuse_session_destroy(session_);
    session_ = nullptr;
    return "cannot mount at " + settings_.mount_point.string();
  }
  loop_ = std::thread([this] {
    fuse_loop_config config{.clone_fd = 0, .max_idle_threads = max_idle_threads};
    fuse_session_loop_mt(session_, &config);
    std::scoped_lock lock(state_mutex_);
    loop_ended_ = true;
    state_changed_.notify_all();
  });
  // Changes are followed from the moment of mounting: what changes while the kernel lists
  // the first folders is not missed.
  enumerate_working_set();
  follower_ = std::thread([this] { follow_changes(); });
  widen_read_ahead(settings_.mount_point);
  return std::nullopt;
}

void FuseHost::Mounted::unmount() {
  {
    std::scoped_lock lock(state_mutex_);
    if (stopping_ || !session_) return;
    stopping_ = true;
    state_changed_.notify_all();
  }
  {
    // New files closed a moment ago are not left for the next mount.
    const auto step = steps_.hold();
    for (const auto inode : pending_.end_holds()) send_contents(inode, [](std::optional<int>) {});
  }
  wait_for_sends();
  bool ended = false;
  {
    std::scoped_lock lock(state_mutex_);
    ended = loop_ended_;
  }
  if (!ended) {
    fuse_session_exit(session_);
    // Ending the kernel's side of the mount makes the workers' reads fail, so the loop ends.
    if (!fuse::detach_mount(settings_.mount_point)) system_log("FuseHost: could not unmount " + settings_.mount_point.string());
  }
  if (loop_.joinable()) loop_.join();
  // No request comes any more, and the extension is not waited for any longer: sends it has
  // not answered stay pending, to be sent at the next mount, and downloads are dropped.
  {
    const auto step = steps_.hold();
    // A deletion owed for a document the user replaced removes the version its save in flight
    // makes. Cut here, that save may still land: its record stays for the next mount to send
    // again, and the core answers with the version it made.
    for (const auto& item : owed_.waiting_for_saves()) pending_.keep_settled_saves_of(item);
    cutoff_.cut_all(Error::posix(ENOTCONN, "unmounted before the extension answered"));
  }
  log_pending("unmounting");
  if (follower_.joinable()) follower_.join();
  {
    // The answers being handed on at this moment answer into a session that is still there.
    std::unique_lock lock(state_mutex_);
    state_changed_.wait(lock, [&] { return waiting_count_ == 0; });
  }
  fuse_session_unmount(session_);
  fuse_session_destroy(session_);
  session_ = nullptr;
}

void FuseHost::Mounted::wait() {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [&] { return loop_ended_; });
}

}  // namespace tq::platform::file_provider

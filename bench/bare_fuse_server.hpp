#pragma once

// The nearest limit of a FUSE mount: a bare libfuse low-level server that shows the files of one
// folder of the disk under their names in its mount, lists them from memory and reads them
// straight from the disk, as libfuse's high-performance passthrough example does by default:
// replies spliced from the file, pages kept across opens. The folder must not change while it is
// mounted.

#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench_support.hpp"

namespace tq::bench {

class BareFuseServer {
 public:
  BareFuseServer(std::filesystem::path folder, const std::filesystem::path& mount_point) : folder_(std::move(folder)) {
    for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
      inodes_.emplace(entry.path().filename().string(), first_file_inode + names_.size());
      names_.push_back(entry.path().filename().string());
    }
    fuse_lowlevel_ops operations{};
    operations.init = init;
    operations.lookup = lookup;
    operations.getattr = getattr;
    operations.readdir = readdir;
    operations.open = open;
    operations.read = read;
    operations.release = release;
    fuse_args args = FUSE_ARGS_INIT(0, nullptr);
    fuse_opt_add_arg(&args, "bare-fuse-server");
    session_ = fuse_session_new(&args, &operations, sizeof(operations), this);
    fuse_opt_free_args(&args);
    require(session_ != nullptr && fuse_session_mount(session_, mount_point.c_str()) == 0, "the bare FUSE server");
    loop_ = std::thread([this] {
      fuse_loop_config config{.clone_fd = 0, .max_idle_threads = 10};
      fuse_session_loop_mt(session_, &config);
    });
  }
  BareFuseServer(const BareFuseServer&) = delete;
  BareFuseServer& operator=(const BareFuseServer&) = delete;
  ~BareFuseServer() {
    // Unmounting ends the connection, which ends the workers' waits for requests.
    fuse_session_exit(session_);
    fuse_session_unmount(session_);
    loop_.join();
    fuse_session_destroy(session_);
  }

 private:
  static constexpr fuse_ino_t first_file_inode = FUSE_ROOT_ID + 1;
  static constexpr double cache_seconds = 1.0;

  static BareFuseServer& server(fuse_req_t request) { return *static_cast<BareFuseServer*>(fuse_req_userdata(request)); }

  // The file shown as `inode`, empty for the root or an inode not shown.
  std::filesystem::path file_of(fuse_ino_t inode) const {
    if (inode < first_file_inode || inode - first_file_inode >= names_.size()) return {};
    return folder_ / names_[inode - first_file_inode];
  }

  static void init(void*, fuse_conn_info* connection) {
    // libfuse copies a reply's bytes through a buffer of its own unless asked to splice them.
    if (connection->capable & FUSE_CAP_SPLICE_WRITE) connection->want |= FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
  }

  static bool attributes(fuse_req_t request, fuse_ino_t inode, struct stat& attributes) {
    if (inode == FUSE_ROOT_ID) {
      attributes = {};
      attributes.st_ino = FUSE_ROOT_ID;
      attributes.st_nlink = 2;
      attributes.st_mode = S_IFDIR | 0755;
      return true;
    }
    const auto file = server(request).file_of(inode);
    if (file.empty() || ::stat(file.c_str(), &attributes) != 0) return false;
    attributes.st_ino = inode;
    return true;
  }

  static void lookup(fuse_req_t request, fuse_ino_t folder, const char* name) {
    const auto& inodes = server(request).inodes_;
    const auto found = inodes.find(name);
    fuse_entry_param entry{};
    entry.attr_timeout = cache_seconds;
    entry.entry_timeout = cache_seconds;
    if (folder != FUSE_ROOT_ID || found == inodes.end() || !attributes(request, found->second, entry.attr)) {
      return (void)fuse_reply_err(request, ENOENT);
    }
    entry.ino = found->second;
    fuse_reply_entry(request, &entry);
  }

  static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    struct stat found {};
    if (!attributes(request, inode, found)) return (void)fuse_reply_err(request, ENOENT);
    fuse_reply_attr(request, &found, cache_seconds);
  }

  // "." and ".." first, as every folder lists them, then the files.
  static void readdir(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info*) {
    const auto& names = server(request).names_;
    std::string buffer(size, '\0');
    std::size_t used = 0;
    for (auto at = static_cast<std::size_t>(offset); at < names.size() + 2; ++at) {
      struct stat attributes {};
      attributes.st_ino = at < 2 ? FUSE_ROOT_ID : first_file_inode + at - 2;
      attributes.st_mode = at < 2 ? S_IFDIR : S_IFREG;
      const char* name = at == 0 ? "." : at == 1 ? ".." : names[at - 2].c_str();
      const auto needed =
          fuse_add_direntry(request, buffer.data() + used, size - used, name, &attributes, static_cast<off_t>(at + 1));
      if (needed > size - used) break;
      used += needed;
    }
    fuse_reply_buf(request, buffer.data(), used);
  }

  static void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
    const int fd = ::open(server(request).file_of(inode).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return (void)fuse_reply_err(request, errno);
    file->fh = static_cast<std::uint64_t>(fd);
    file->keep_cache = 1;
    fuse_reply_open(request, file);
  }

  static void read(fuse_req_t request, fuse_ino_t, std::size_t size, off_t offset, fuse_file_info* file) {
    fuse_bufvec bytes = FUSE_BUFVEC_INIT(size);
    bytes.buf[0].flags = static_cast<fuse_buf_flags>(FUSE_BUF_IS_FD | FUSE_BUF_FD_SEEK);
    bytes.buf[0].fd = static_cast<int>(file->fh);
    bytes.buf[0].pos = offset;
    fuse_reply_data(request, &bytes, FUSE_BUF_SPLICE_MOVE);
  }

  static void release(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
    ::close(static_cast<int>(file->fh));
    fuse_reply_err(request, 0);
  }

  const std::filesystem::path folder_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, fuse_ino_t> inodes_;
  fuse_session* session_ = nullptr;
  std::thread loop_;
};

}  // namespace tq::bench

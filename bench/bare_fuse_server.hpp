#pragma once

// The nearest limit of reading through a FUSE mount: a bare libfuse low-level server that shows
// one file of the disk as "file" in its mount and reads it straight from there, as libfuse's
// high-performance passthrough example does by default: replies spliced from the file, pages kept
// across opens. The file must not change while it is mounted.

#define FUSE_USE_VERSION 35
#include <fcntl.h>
#include <fuse3/fuse_lowlevel.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "bench_support.hpp"

namespace tq::bench {

class BareFuseServer {
 public:
  BareFuseServer(std::filesystem::path file, const std::filesystem::path& mount_point) : file_(std::move(file)) {
    fuse_lowlevel_ops operations{};
    operations.init = init;
    operations.lookup = lookup;
    operations.getattr = getattr;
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
  static constexpr fuse_ino_t file_inode = 2;
  static constexpr double cache_seconds = 1.0;

  static BareFuseServer& server(fuse_req_t request) { return *static_cast<BareFuseServer*>(fuse_req_userdata(request)); }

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
    if (inode != file_inode || ::stat(server(request).file_.c_str(), &attributes) != 0) return false;
    attributes.st_ino = file_inode;
    return true;
  }

  static void lookup(fuse_req_t request, fuse_ino_t folder, const char* name) {
    fuse_entry_param entry{};
    entry.ino = file_inode;
    entry.attr_timeout = cache_seconds;
    entry.entry_timeout = cache_seconds;
    if (folder != FUSE_ROOT_ID || std::strcmp(name, "file") != 0 || !attributes(request, file_inode, entry.attr)) {
      return (void)fuse_reply_err(request, ENOENT);
    }
    fuse_reply_entry(request, &entry);
  }

  static void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info*) {
    struct stat found {};
    if (!attributes(request, inode, found)) return (void)fuse_reply_err(request, ENOENT);
    fuse_reply_attr(request, &found, cache_seconds);
  }

  static void open(fuse_req_t request, fuse_ino_t, fuse_file_info* file) {
    const int fd = ::open(server(request).file_.c_str(), O_RDONLY | O_CLOEXEC);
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

  const std::filesystem::path file_;
  fuse_session* session_ = nullptr;
  std::thread loop_;
};

}  // namespace tq::bench

#include "operations.hpp"

namespace tq::platform::file_provider::fuse {

namespace {

using Mounted = FuseHost::Mounted;

Mounted& host(fuse_req_t request) { return *static_cast<Mounted*>(fuse_req_userdata(request)); }

// The mount, held for one step (fuse::Steps) while a request's synchronous part runs: its
// handler's body, up to the extension call that answers it later.
class InStep {
 public:
  explicit InStep(Mounted& mounted) : mounted_(mounted), step_(mounted.step()) {}
  Mounted* operator->() const { return &mounted_; }

 private:
  Mounted& mounted_;
  std::unique_lock<std::recursive_mutex> step_;
};

InStep mounted(fuse_req_t request) { return InStep(host(request)); }

void init(void*, fuse_conn_info* connection) {
  // Large reads keep a big document's read near the speed of the local copy.
  if (connection->capable & FUSE_CAP_SPLICE_WRITE) connection->want |= FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE;
  connection->want &= ~FUSE_CAP_WRITEBACK_CACHE;
}

void lookup(fuse_req_t request, fuse_ino_t folder, const char* name) {
  mounted(request)->lookup(request, folder, name);
}

void forget(fuse_req_t request, fuse_ino_t, std::uint64_t) {
  // Inode numbers are never reused while mounted, so there is nothing to free.
  fuse_reply_none(request);
}

void getattr(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  mounted(request)->getattr(request, inode, file);
}

void setattr(fuse_req_t request, fuse_ino_t inode, struct stat* attributes, int to_set, fuse_file_info* file) {
  mounted(request)->setattr(request, inode, *attributes, to_set, file);
}

void opendir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  mounted(request)->opendir(request, inode, file);
}

void readdir(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info* file) {
  mounted(request)->readdir(request, inode, size, offset, file);
}

void releasedir(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  mounted(request)->releasedir(request, inode, file);
}

void open(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) { mounted(request)->open(request, inode, file); }

void create(fuse_req_t request, fuse_ino_t folder, const char* name, mode_t mode, fuse_file_info* file) {
  mounted(request)->create(request, folder, name, mode, file);
}

// A read splices the bytes from the open descriptor and touches no record: it need not wait
// behind the other steps, nor hold them up while the disk answers.
void read(fuse_req_t request, fuse_ino_t inode, std::size_t size, off_t offset, fuse_file_info* file) {
  host(request).read(request, inode, size, offset, file);
}

void write(fuse_req_t request, fuse_ino_t inode, const char* bytes, std::size_t size, off_t offset,
           fuse_file_info* file) {
  mounted(request)->write(request, inode, bytes, size, offset, file);
}

void flush(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  mounted(request)->flush(request, inode, file);
}

void fsync(fuse_req_t request, fuse_ino_t inode, int, fuse_file_info* file) {
  mounted(request)->fsync(request, inode, file);
}

void release(fuse_req_t request, fuse_ino_t inode, fuse_file_info* file) {
  mounted(request)->release(request, inode, file);
}

void mkdir(fuse_req_t request, fuse_ino_t folder, const char* name, mode_t) {
  mounted(request)->mkdir(request, folder, name);
}

void unlink(fuse_req_t request, fuse_ino_t folder, const char* name) {
  mounted(request)->unlink(request, folder, name);
}

void rmdir(fuse_req_t request, fuse_ino_t folder, const char* name) { mounted(request)->rmdir(request, folder, name); }

void rename(fuse_req_t request, fuse_ino_t folder, const char* name, fuse_ino_t new_folder, const char* new_name,
            unsigned int flags) {
  mounted(request)->rename(request, folder, name, new_folder, new_name, flags);
}

// The replica folder's disk only.
void statfs(fuse_req_t request, fuse_ino_t) { host(request).statfs(request); }

fuse_lowlevel_ops make_operations() {
  fuse_lowlevel_ops table{};
  table.init = init;
  table.lookup = lookup;
  table.forget = forget;
  table.getattr = getattr;
  table.setattr = setattr;
  table.opendir = opendir;
  table.readdir = readdir;
  table.releasedir = releasedir;
  table.open = open;
  table.create = create;
  table.read = read;
  table.write = write;
  table.flush = flush;
  table.fsync = fsync;
  table.release = release;
  table.mkdir = mkdir;
  table.unlink = unlink;
  table.rmdir = rmdir;
  table.rename = rename;
  table.statfs = statfs;
  return table;
}

}  // namespace

const fuse_lowlevel_ops& operations() {
  static const fuse_lowlevel_ops table = make_operations();
  return table;
}

}  // namespace tq::platform::file_provider::fuse

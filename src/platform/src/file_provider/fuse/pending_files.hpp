#pragma once

// Files written in the mounted folder whose bytes the extension has not taken yet. Each one's
// bytes stay in the replica's "pending" folder under a key, as a second link to the node's
// local copy, beside a record of what the bytes are to become ("<key>.item"), from the first
// write until the extension takes them. So they outlive a failed send, an unmount and a
// killed host: the next mount reads the records back, sends them again, and lists each file
// at its place once its folder is listed. A failed send is tried again later, each wait twice
// the one before; one the provider refuses for good is set aside, kept but no longer sent.
//
// A record is attached to the node that shows it, or waits for one. Every member takes the
// table's lock for a moment; none calls out while holding it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tq/platform/file_provider/item_identifier.hpp"

namespace tq::platform::file_provider::fuse {

using Inode = std::uint64_t;
using Clock = std::chrono::steady_clock;

struct PendingFile {
  std::string key{};
  // The folder it is in, and its name there.
  ItemIdentifier parent{};
  std::string name{};
  // The item whose contents it replaces; empty for a new file.
  ItemIdentifier item{};
  // The content version the edit started from.
  std::vector<std::uint8_t> base_version{};
  // Why the provider refused it for good; such a file is kept and no longer sent.
  std::optional<std::string> refusal{};
};

// The node a record is attached to, and its count of writes when it was attached.
struct AttachedNode {
  Inode inode = 0;
  std::uint64_t writes = 0;
};

class PendingFiles {
 public:
  PendingFiles(std::filesystem::path folder, std::chrono::milliseconds first_retry);

  // Makes the folder and reads the records an earlier mount left, which are due for sending
  // at once. The problem when there is no folder.
  std::optional<std::string> open();
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path bytes_of(const std::string& key) const { return folder_ / key; }

  bool holds(Inode inode) const;
  // Starts keeping the node's bytes, `file` with no key yet; false when they could not be
  // linked or recorded (the problem is logged).
  bool keep(Inode inode, PendingFile file, const std::filesystem::path& local_copy);
  // Records that wait in `parent` for a node, to be listed there.
  std::vector<PendingFile> waiting_in(const ItemIdentifier& parent) const;
  // Attaches a waiting record to the node that now shows it, whose local copy becomes a link
  // to the record's bytes.
  bool attach(const std::string& key, AttachedNode node, const std::filesystem::path& local_copy);
  void moved(Inode inode, const ItemIdentifier& parent, const std::string& name);
  // The provider took the bytes of an earlier write while the node was written again: what
  // stays pending now replaces the contents of `item` from `base_version`.
  void rebase(Inode inode, const ItemIdentifier& item, std::vector<std::uint8_t> base_version);
  // The provider took the bytes, or they are not to be sent: they go.
  void settle(Inode inode);
  // A send failed for `reason`: tried again later, or, `for_good`, set aside: kept, no longer
  // sent, and apart from the node, whose next write is pending afresh. Logged with the place
  // of the bytes.
  void failed(Inode inode, const std::string& reason, bool for_good);
  // The content version the node's pending edit started from.
  std::optional<std::vector<std::uint8_t>> base_version_of(Inode inode) const;
  // The node left the replica while its bytes were pending: the record waits again.
  void detach(Inode inode);

  // Sends of records read back, which no node may have shown yet; each is handed out once,
  // and ends with one of the three calls after it. A node attached meanwhile is not sent by
  // itself until the send ended (`sending`).
  std::vector<PendingFile> due_waiting(Clock::time_point now);
  bool sending(Inode inode) const;
  // The node attached while the record was sent, for the provider's answer.
  std::optional<AttachedNode> attached_to(const std::string& key) const;
  // The provider took the bytes: the record goes, or, attached, settles as the node does.
  void sent_waiting(const std::string& key);
  void failed_waiting(const std::string& key, const std::string& reason, bool for_good);

  // Nodes whose failed send is due again; each is handed out once until it fails again.
  std::vector<Inode> due_nodes(Clock::time_point now);
  std::optional<Clock::time_point> next_due() const;
  // Every record, set aside or not, for the log.
  std::vector<PendingFile> all() const;

 private:
  struct Entry {
    PendingFile file;
    std::optional<AttachedNode> node{};
    unsigned attempts = 0;
    Clock::time_point due{};
    bool sending = false;
  };

  bool write_record(const PendingFile& file) const;
  Entry* entry_of_locked(Inode inode);
  const Entry* entry_of_locked(Inode inode) const;
  void forget_locked(const std::string& key);
  void fail_locked(Entry& entry, const std::string& reason, bool for_good);

  const std::filesystem::path folder_;
  const std::chrono::milliseconds first_retry_;
  mutable std::mutex mutex_;
  std::uint64_t next_key_ = 1;               // guarded by mutex_
  std::map<std::string, Entry> entries_;     // guarded by mutex_: by key
  std::map<Inode, std::string> by_inode_;    // guarded by mutex_: the keys of attached records
};

}  // namespace tq::platform::file_provider::fuse

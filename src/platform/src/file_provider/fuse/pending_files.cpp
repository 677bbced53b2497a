#include "pending_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <set>
#include <type_traits>
#include <utility>

#include "retry_wait.hpp"
#include "tq/base/ascii_text.hpp"
#include "tq/base/files.hpp"
#include "tq/base/json_record.hpp"
#include "tq/base/json_writer.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider::fuse {

namespace fs = std::filesystem;

// The record as stored beside the bytes; its key is the file's name.
static auto json_fields(std::type_identity<PendingFile>) {
  using R = PendingFile;
  return base::JsonFields<R>()
      .required("parent", &R::parent)
      .required("name", &R::name)
      .required("item", &R::item)
      .required("base_version", &R::base_version)
      .optional("refusal", &R::refusal)
      // Records of hosts that sent every record say nothing of it.
      .defaulted("closed", &R::closed, true)
      .defaulted("local_only", &R::local_only)
      .optional("offered", &R::offered)
      .defaulted("withdrawn", &R::withdrawn)
      .optional("follows", &R::follows)
      .optional("moving_from", &R::moving_from);
}

namespace {

constexpr std::string_view record_suffix = ".item";

nlohmann::json json_of(const PendingFile& file) {
  nlohmann::json record{{"parent", file.parent}, {"name", file.name}, {"item", file.item},
                        {"base_version", file.base_version}, {"closed", file.closed},
                        {"local_only", file.local_only}};
  base::put_if_present(record, "refusal", file.refusal);
  if (file.offered) record["offered"] = {{"parent", file.offered->parent}, {"name", file.offered->name}};
  if (file.withdrawn) record["withdrawn"] = true;
  base::put_if_present(record, "follows", file.follows);
  if (file.moving_from) {
    record["moving_from"] = {{"parent", file.moving_from->parent}, {"name", file.moving_from->name}};
  }
  return record;
}

fs::path record_path(const fs::path& folder, const std::string& key) {
  return folder / (key + std::string(record_suffix));
}

std::optional<PendingFile> file_of(const std::string& key, const fs::path& record_path) {
  const auto text = base::read_small_file(record_path);
  if (!text) return std::nullopt;
  auto file = base::decode_json<PendingFile>(*text);
  if (!file) return std::nullopt;
  file->key = key;
  return std::move(*file);
}

// Bytes that are neither kept aside, nor kept here only, nor still being written, nor waiting
// for the save they follow; a withdrawn creation is offered again whatever was written after it
// was first offered.
bool is_sendable(const PendingFile& file) {
  return !file.refusal && !file.local_only && !file.follows && (file.closed || file.withdrawn);
}
// What a listing shows at its place: bytes not refused nor removed, and closed, kept here only,
// or of a new file, whose bytes nothing else shows.
bool is_listable(const PendingFile& file) {
  return !file.refusal && !file.withdrawn && (file.closed || file.local_only || file.item.empty());
}

std::optional<std::uint64_t> number_of(const std::string& key) { return base::decimal_number<std::uint64_t>(key); }

// The number a file of the folder starts with: a key, its record, or what an interrupted write
// of either left ("7.item.tmp-…", "7.copy").
std::optional<std::uint64_t> leading_number(const std::string& name) {
  return number_of(name.substr(0, name.find_first_not_of("0123456789")));
}

std::error_code errno_code() { return {errno, std::generic_category()}; }

// Makes what `path` holds reach the disk: a file's bytes, or a folder's names.
std::expected<void, std::error_code> sync_to_disk(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno_code());
  std::expected<void, std::error_code> synced;
  if (::fsync(fd) != 0) synced = std::unexpected(errno_code());
  ::close(fd);
  return synced;
}

// Links the local copy's bytes under a key; a copy that does not exist yet starts empty.
std::error_code link_bytes(const fs::path& local_copy, const fs::path& bytes) {
  const int fd = ::open(local_copy.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return errno_code();
  ::close(fd);
  std::error_code error;
  fs::create_hard_link(local_copy, bytes, error);
  return error;
}

// Gives `bytes` an inode of their own, when they share one with a local copy that later writes
// change: a copy that reached the disk takes their name.
std::error_code unshare(const fs::path& bytes) {
  struct stat status {};
  if (::stat(bytes.c_str(), &status) != 0) return errno_code();
  if (status.st_nlink <= 1) return {};
  auto copy = bytes;
  copy += ".copy";
  std::error_code error;
  fs::copy_file(bytes, copy, fs::copy_options::overwrite_existing, error);
  if (!error) {
    if (const auto synced = sync_to_disk(copy); !synced) error = synced.error();
  }
  if (!error && ::rename(copy.c_str(), bytes.c_str()) != 0) error = errno_code();
  if (error) {
    std::error_code ignored;
    fs::remove(copy, ignored);
  }
  return error;
}

// Whether the file's creation was offered at `place`, is still open, and the file is no
// longer there.
bool offered_from_elsewhere(const PendingFile& file, const Place& place) {
  if (file.offered != place || !file.item.empty() || file.refusal || file.local_only) return false;
  return file.withdrawn || Place{file.parent, file.name} != place;
}

// Whether what the file's creation made still sits at `place` on the service, or may: its
// creation is open there, or it landed there and the user's move away is still owed.
bool holds_place(const PendingFile& file, const Place& place) {
  return offered_from_elsewhere(file, place) || (file.moving_from == place && !file.refusal);
}

}  // namespace

PendingFiles::PendingFiles(fs::path folder, std::chrono::milliseconds first_retry)
    : folder_(std::move(folder)), first_retry_(first_retry) {}

std::optional<std::string> PendingFiles::open(std::uint64_t highest_key_in_use) {
  if (const auto made = base::create_private_directories(folder_); !made) {
    return "cannot create the folder of pending files " + folder_.string() + ": " + made.error().message();
  }
  std::error_code error;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder_, error)) names.insert(entry.path().filename().string());
  std::scoped_lock lock(mutex_);
  next_key_ = std::max(next_key_, highest_key_in_use + 1);
  // Every file counts, so that no new key meets what an interrupted write left.
  for (const auto& name : names) {
    if (const auto number = leading_number(name)) next_key_ = std::max(next_key_, *number + 1);
  }
  for (const auto& name : names) {
    const fs::path path = folder_ / name;
    if (path.extension() != record_suffix) continue;
    const auto key = path.stem().string();
    auto file = number_of(key) && names.contains(key) ? file_of(key, path) : std::nullopt;
    if (!file) {
      system_log("FuseHost: left an unreadable record of a pending file alone: " + path.string());
      continue;
    }
    entries_.emplace(key, Entry{.file = std::move(*file), .unanswered = true});
  }
  take_over_cut_creations_locked();
  for (auto& [key, entry] : entries_) {
    // What a record followed went before the host stopped (landed, or set aside): the bytes
    // that follow it go on from the version they name. A document's bytes no close reported
    // wait for nothing, as they are never sent: a save of the document waits for no save
    // they follow.
    const auto& follows = entry.file.follows;
    if (!follows) continue;
    const auto followed = entries_.find(*follows);
    const bool never_sent = !entry.file.closed && !entry.file.item.empty();
    if (followed != entries_.end() && !followed->second.file.refusal && !never_sent) continue;
    entry.file.follows.reset();
    (void)write_record(entry.file);
  }
  for (const auto& name : names) {
    if (number_of(name) && !entries_.contains(name) && !names.contains(name + std::string(record_suffix))) {
      recover_locked(name);
    }
  }
  return std::nullopt;
}

void PendingFiles::take_over_cut_creations_locked() {
  std::vector<std::string> keys;
  for (const auto& [key, entry] : entries_) keys.push_back(key);
  std::ranges::sort(keys, {}, [](const std::string& key) { return number_of(key); });
  for (const auto& key : keys) {
    const auto later = entries_.find(key);
    if (later == entries_.end() || !later->second.file.closed || !later->second.file.item.empty()) continue;
    const auto earlier = later->second.file.follows ? entries_.find(*later->second.file.follows) : entries_.end();
    if (earlier == entries_.end()) continue;
    const auto& creation = earlier->second.file;
    if (!creation.item.empty() || !creation.closed || creation.refusal || creation.withdrawn) continue;
    for (auto& [other_key, other] : entries_) {
      if (other.file.follows != key) continue;
      other.file.follows = earlier->first;
      (void)write_record(other.file);
    }
    if (const auto taken = take_place_locked(earlier->second, later->second); !taken) {
      system_log("FuseHost: cannot keep the last closed bytes of " + creation.name + " in " +
                 bytes_of(earlier->first).string() + ": " + taken.error().message());
    }
  }
}

void PendingFiles::recover_locked(const std::string& key) {
  PendingFile file{.key = key, .name = key, .refusal = "recovered: found without a record"};
  const auto where = bytes_of(key).string();
  if (const auto written = write_record(file); !written) {
    system_log("FuseHost: found bytes without a record at " + where + ", left there: " + written.error().message());
    return;
  }
  system_log("FuseHost: recovered bytes found without a record at " + where + "; they are kept there, not sent");
  entries_.emplace(key, Entry{.file = std::move(file)});
}

std::expected<void, std::error_code> PendingFiles::write_record(const PendingFile& file) const {
  // Bytes that may be sent or are kept aside reach the disk before the record that points at
  // them, and the folder's names after both, so that a power loss never leaves a record of
  // empty or stale bytes. The record is never found half written.
  if (file.closed || file.refusal) {
    if (auto synced = sync_to_disk(bytes_of(file.key)); !synced) return synced;
  }
  if (auto written = base::write_private_file_atomically(record_path(folder_, file.key),
                                                         base::to_compact_json(json_of(file)));
      !written) {
    return written;
  }
  return sync_to_disk(folder_);
}

PendingFiles::Entry* PendingFiles::entry_of_locked(Inode inode) {
  const auto key = by_inode_.find(inode);
  return key == by_inode_.end() ? nullptr : &entries_.at(key->second);
}

const PendingFiles::Entry* PendingFiles::entry_of_locked(Inode inode) const {
  const auto key = by_inode_.find(inode);
  return key == by_inode_.end() ? nullptr : &entries_.at(key->second);
}

bool PendingFiles::holds(Inode inode) const {
  std::scoped_lock lock(mutex_);
  return by_inode_.contains(inode);
}

bool PendingFiles::has(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  return entries_.contains(key);
}

std::optional<std::string> PendingFiles::key_of(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto key = by_inode_.find(inode);
  if (key == by_inode_.end()) return std::nullopt;
  return key->second;
}

bool PendingFiles::being_written(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* entry = entry_of_locked(inode);
  return entry && !latest_locked(*entry).file.closed;
}

bool PendingFiles::closed_kept(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* entry = entry_of_locked(inode);
  if (!entry) return false;
  const auto& last = latest_locked(*entry).file;
  return last.closed && !last.local_only;
}

PendingFiles::Entry& PendingFiles::latest_locked(Entry& entry) {
  return const_cast<Entry&>(std::as_const(*this).latest_locked(entry));
}

const PendingFiles::Entry& PendingFiles::latest_locked(const Entry& entry) const {
  const auto later = later_locked(entry);
  return later.empty() ? entry : *later.back();
}

std::vector<PendingFiles::Entry*> PendingFiles::later_locked(const Entry& entry) {
  std::vector<Entry*> later;
  for (const auto* found : std::as_const(*this).later_locked(entry)) later.push_back(const_cast<Entry*>(found));
  return later;
}

std::vector<const PendingFiles::Entry*> PendingFiles::later_locked(const Entry& entry) const {
  std::vector<const Entry*> later;
  if (!entry.node) return later;
  for (const auto* earlier = &entry;;) {
    const auto next = std::ranges::find_if(entries_, [&](const auto& keyed) {
      const auto& other = keyed.second;
      return other.file.follows == earlier->file.key && other.node && other.node->inode == entry.node->inode;
    });
    if (next == entries_.end()) return later;
    later.push_back(earlier = &next->second);
  }
}

std::expected<void, std::error_code> PendingFiles::writing(Inode inode, PendingFile file,
                                                           const fs::path& local_copy) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return record_writing_locked(inode, std::move(file), local_copy, true);
  auto& last = latest_locked(*entry).file;
  if (!last.closed) return {};
  if (last.local_only) {
    // Never sent, so nothing waits for the bytes as closed.
    last.closed = false;
    auto written = write_record(last);
    if (!written) last.closed = true;
    return written;
  }
  // What the close reported is sent as it was closed, whatever is written after it.
  return record_writing_locked(inode,
                               {.parent = last.parent,
                                .name = last.name,
                                .item = last.item,
                                .base_version = last.base_version,
                                .local_only = last.local_only,
                                .follows = last.key},
                               local_copy, false);
}

std::expected<void, std::error_code> PendingFiles::record_writing_locked(Inode inode, PendingFile file,
                                                                         const fs::path& local_copy, bool shown) {
  file.key = std::to_string(next_key_++);
  file.closed = false;
  const auto bytes = bytes_of(file.key);
  if (const auto linked = link_bytes(local_copy, bytes)) return std::unexpected(linked);
  if (auto written = write_record(file); !written) {
    std::error_code ignored;
    fs::remove(bytes, ignored);
    return written;
  }
  if (shown) by_inode_.emplace(inode, file.key);
  auto key = file.key;
  entries_.emplace(std::move(key), Entry{.file = std::move(file), .node = AttachedNode{inode, 0}});
  return {};
}

std::expected<void, std::error_code> PendingFiles::closed(Inode inode, bool read_by_a_send) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return {};
  const auto later = later_locked(*entry);
  auto& last = *(later.empty() ? entry : later.back());
  if (last.file.closed) return {};
  auto& earlier = later.size() < 2 ? *entry : *later[later.size() - 2];
  if (&last != entry && (&earlier != entry || (!read_by_a_send && !entry->sending))) {
    return take_place_locked(earlier, last);
  }
  last.file.closed = true;
  auto written = write_record(last.file);
  if (!written) last.file.closed = false;
  return written;
}

std::expected<void, std::error_code> PendingFiles::take_place_locked(Entry& earlier, Entry& later) {
  std::error_code error;
  fs::rename(bytes_of(later.file.key), bytes_of(earlier.file.key), error);
  if (error) return std::unexpected(error);
  fs::remove(record_path(folder_, later.file.key), error);
  entries_.erase(std::string(later.file.key));
  return write_record(earlier.file);
}

void PendingFiles::keep_local(Inode inode, bool local_only) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry || entry->file.local_only == local_only) return;
  entry->file.local_only = local_only;
  // A file the provider keeps out of sync started no upload: under a name it takes, it is a
  // new creation.
  if (local_only) entry->file.offered.reset();
  // Left as it was, the record lists the file after the next mount as it was before.
  (void)write_record(entry->file);
}

std::vector<PendingFile> PendingFiles::new_files_waiting_in(const ItemIdentifier& parent) const {
  std::scoped_lock lock(mutex_);
  std::vector<PendingFile> files;
  for (const auto& [key, entry] : entries_) {
    if (entry.stands_alone() && entry.file.item.empty() && entry.file.parent == parent &&
        is_listable(entry.file) && !followed_locked(key) && !entry.file.follows) {
      files.push_back(entry.file);
    }
  }
  return files;
}

std::vector<PendingFile> PendingFiles::edits_waiting() const {
  std::scoped_lock lock(mutex_);
  std::vector<PendingFile> files;
  for (const auto& [key, entry] : entries_) {
    if (entry.stands_alone() && !entry.file.item.empty() && is_listable(entry.file) && !followed_locked(key)) {
      files.push_back(entry.file);
    }
  }
  return files;
}

bool PendingFiles::attach(const std::string& key, AttachedNode node, const fs::path& local_copy) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || found->second.node || !is_listable(found->second.file) || followed_locked(key)) {
    return false;
  }
  // A second record would leave one of them never sent nor ended.
  if (by_inode_.contains(node.inode)) return false;
  std::error_code error;
  fs::remove(local_copy, error);
  fs::create_hard_link(bytes_of(key), local_copy, error);
  if (error) return false;
  found->second.node = node;
  // Read back, its bytes are due as they were before the node showed them.
  found->second.scheduled = is_sendable(found->second.file);
  by_inode_[node.inode] = key;
  return true;
}

void PendingFiles::moved(Inode inode, const ItemIdentifier& parent, const std::string& name) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return;
  auto records = later_locked(*entry);
  records.insert(records.begin(), entry);
  for (auto* record : records) {
    record->file.parent = parent;
    record->file.name = name;
    // Left as it was, the record lists the file at its old place after the next mount.
    (void)write_record(record->file);
  }
}

void PendingFiles::record_offer_locked(Entry& entry, std::optional<Place> place) {
  entry.file.offered = std::move(place);
  // Left unrecorded, a send cut by an unmount is offered again where the record says, which the
  // provider takes for another file.
  if (const auto written = write_record(entry.file); !written) {
    system_log("FuseHost: cannot record where " + entry.file.name + " is sent: " + written.error().message());
  }
}

Place PendingFiles::offer_locked(Entry& entry, Place place) {
  if (entry.file.offered) return *entry.file.offered;
  record_offer_locked(entry, place);
  return place;
}

Place PendingFiles::offer(Inode inode, Place place) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  return entry ? offer_locked(*entry, std::move(place)) : place;
}

Place PendingFiles::offer(const std::string& key, Place place) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  return found == entries_.end() ? place : offer_locked(found->second, std::move(place));
}

void PendingFiles::rebase(Inode inode, const ItemIdentifier& item, std::vector<std::uint8_t> base_version) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return;
  entry->creating = false;
  entry->unanswered = false;
  entry->file.item = item;
  entry->file.base_version = std::move(base_version);
  // Left as it was, the record sends the bytes as a new file or against the older version,
  // which the provider answers as a conflict: the bytes are then kept aside, not lost.
  (void)write_record(entry->file);
}

void PendingFiles::start_over_locked(Entry& entry) {
  entry.file.item.clear();
  entry.file.base_version.clear();
  entry.file.offered.reset();
  entry.file.moving_from.reset();
  entry.creating = false;
  // Left as it was, the record sends the bytes as the next version of the document they were
  // copied from, which is to be deleted.
  if (const auto written = write_record(entry.file); !written) {
    system_log("FuseHost: cannot record that " + entry.file.name + " is to be made anew: " + written.error().message());
  }
}

void PendingFiles::start_over(Inode inode) {
  std::scoped_lock lock(mutex_);
  if (auto* entry = entry_of_locked(inode)) start_over_locked(*entry);
}

void PendingFiles::start_over(const std::string& key) {
  std::scoped_lock lock(mutex_);
  if (const auto found = entries_.find(key); found != entries_.end()) start_over_locked(found->second);
}

void PendingFiles::forget_later_locked(const Entry& entry) {
  for (auto* later : later_locked(entry)) {
    later->node.reset();
    forget_locked(std::string(later->file.key));
  }
}

void PendingFiles::leave_node_locked(Entry& entry) {
  if (!entry.node) return;
  const auto later = later_locked(entry);
  by_inode_.erase(entry.node->inode);
  if (!later.empty()) by_inode_[entry.node->inode] = later.front()->file.key;
  entry.node.reset();
}

bool PendingFiles::landed_before_later_writes(Inode inode, const MadeVersion& landed) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry || later_locked(*entry).empty()) return false;
  const auto key = entry->file.key;
  leave_node_locked(*entry);
  release_followers_locked(key, landed);
  forget_locked(key);
  return true;
}

void PendingFiles::end_unclosed(const ItemIdentifier& item, const std::optional<std::string>& before) {
  std::scoped_lock lock(mutex_);
  const auto landed = before ? leading_number(*before) : std::nullopt;
  std::vector<std::string> ended;
  for (const auto& [key, entry] : entries_) {
    const auto& file = entry.file;
    if (!entry.stands_alone() || file.closed || file.refusal || file.item != item) continue;
    if (!before || leading_number(key) < landed) ended.push_back(key);
  }
  for (const auto& key : ended) {
    system_log("FuseHost: the bytes of " + entries_.at(key).file.name + " never closed at " + bytes_of(key).string() +
               " go, as the file was " + (before ? "saved since" : "removed"));
    forget_locked(key);
  }
}

void PendingFiles::forget_locked(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  release_followers_locked(key, std::nullopt);
  if (found->second.node) by_inode_.erase(found->second.node->inode);
  entries_.erase(found);
  std::error_code ignored;
  fs::remove(record_path(folder_, key), ignored);
  fs::remove(bytes_of(key), ignored);
}

void PendingFiles::owe_move(const std::string& key, const MadeVersion& landed, Place from) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  auto& file = found->second.file;
  file.item = landed.item;
  file.base_version = landed.content_version;
  file.offered.reset();
  file.moving_from = std::move(from);
  // Left unrecorded, the next mount shows the file where the service holds it, undoing the move.
  if (const auto written = write_record(file); !written) {
    system_log("FuseHost: cannot record that " + file.name + " is still to be moved: " + written.error().message());
  }
}

std::optional<Place> PendingFiles::owed_move(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* entry = entry_of_locked(inode);
  return entry ? entry->file.moving_from : std::nullopt;
}

std::optional<Place> PendingFiles::owed_move(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  return found == entries_.end() ? std::nullopt : found->second.file.moving_from;
}

bool PendingFiles::take_owed_move(const std::string& from, const std::string& to) {
  std::scoped_lock lock(mutex_);
  const auto owing = entries_.find(from);
  const auto taking = entries_.find(to);
  if (owing == entries_.end() || taking == entries_.end() || !owing->second.file.moving_from) return false;
  auto& file = taking->second.file;
  file.moving_from = std::exchange(owing->second.file.moving_from, std::nullopt);
  file.offered.reset();
  // Left unrecorded, the next mount sends the bytes to the document where the service holds
  // it, undoing the move.
  if (const auto written = write_record(file); !written) {
    system_log("FuseHost: cannot record that " + file.name + " is still to be moved: " + written.error().message());
  }
  return true;
}

void PendingFiles::move_made(const std::string& key) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.file.moving_from) return;
  auto& entry = found->second;
  entry.file.moving_from.reset();
  (void)write_record(entry.file);
  // What the bytes hold beyond the creation goes now, to the document where it is.
  entry.sending = false;
  entry.scheduled = true;
  entry.due = Clock::now();
}

void PendingFiles::settle(Inode inode, bool read_by_a_send) {
  std::scoped_lock lock(mutex_);
  const auto key = by_inode_.find(inode);
  if (key == by_inode_.end()) return;
  auto& entry = entries_.at(key->second);
  forget_later_locked(entry);
  if (!entry.sending && !read_by_a_send) return forget_locked(std::string(key->second));
  release_followers_locked(entry.file.key, std::nullopt);
  entry.settled = true;
  entry.node.reset();
  by_inode_.erase(key);
}

void PendingFiles::forget_settled(const std::string& key) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found != entries_.end() && found->second.settled && !found->second.sending) forget_locked(key);
}

void PendingFiles::keep_settled_saves_of(const ItemIdentifier& item) {
  std::scoped_lock lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (entry.settled && entry.file.item == item) entry.settled = false;
  }
}

bool PendingFiles::followed_locked(const std::string& key) const {
  return std::ranges::any_of(entries_, [&key](const auto& keyed) { return keyed.second.file.follows == key; });
}

void PendingFiles::release_followers_locked(const std::string& key, const std::optional<MadeVersion>& landed) {
  for (auto& [other, entry] : entries_) {
    if (entry.file.follows != key) continue;
    entry.file.follows.reset();
    // A creation may have made another document than the one a follower saves (the name was
    // taken meanwhile): that document stays on the version the follower started from.
    if (landed && (entry.file.item.empty() || entry.file.item == landed->item)) {
      entry.file.item = landed->item;
      entry.file.base_version = landed->content_version;
    }
    // Left as it was, the next mount waits for a save that is no longer there, and sends from
    // the version before it: the provider then refuses these bytes as overtaken.
    if (const auto written = write_record(entry.file); !written) {
      system_log("FuseHost: cannot record that " + entry.file.name + " no longer waits for an earlier save: " +
                 written.error().message());
    }
    entry.scheduled = true;
    entry.due = Clock::now();
  }
}

bool PendingFiles::follow(Inode successor, Inode replaced, bool in_flight) {
  std::scoped_lock lock(mutex_);
  auto* followed = entry_of_locked(replaced);
  auto* follower = entry_of_locked(successor);
  if (!followed || !follower || followed->file.item.empty()) return false;
  if (!in_flight && !followed->sending && !followed->unanswered) return false;
  follow_locked(*follower, *followed);
  if (in_flight) return true;
  // Its node shows the successor's bytes now: the save is sent from its record alone.
  forget_later_locked(*followed);
  by_inode_.erase(replaced);
  followed->node.reset();
  if (!followed->sending) followed->due = Clock::now();
  return true;
}

void PendingFiles::take_over_wait(Inode successor, Inode replaced) {
  std::scoped_lock lock(mutex_);
  const auto* taken = entry_of_locked(replaced);
  auto* follower = entry_of_locked(successor);
  if (!taken || !follower || !taken->file.follows) return;
  if (const auto followed = entries_.find(*taken->file.follows); followed != entries_.end()) {
    follow_locked(*follower, followed->second);
  }
}

bool PendingFiles::follow_creation_at_place(Inode inode) {
  std::scoped_lock lock(mutex_);
  auto* follower = entry_of_locked(inode);
  if (!follower || follower->file.item.empty() || follower->file.follows) return false;
  const Place place{follower->file.parent, follower->file.name};
  const auto creation = std::ranges::find_if(entries_, [&place](const auto& keyed) {
    const auto& entry = keyed.second;
    return entry.stands_alone() && entry.file.item.empty() && !entry.file.withdrawn &&
           is_sendable(entry.file) && entry.file.offered.value_or(Place{entry.file.parent, entry.file.name}) == place;
  });
  if (creation == entries_.end()) return false;
  follow_locked(*follower, creation->second);
  return true;
}

void PendingFiles::follow_locked(Entry& follower, const Entry& followed) {
  follower.file.follows = followed.file.key;
  if (const auto written = write_record(follower.file); !written) {
    system_log("FuseHost: cannot record that " + follower.file.name + " follows an earlier save: " +
               written.error().message());
  }
}

bool PendingFiles::following(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* entry = entry_of_locked(inode);
  return entry && entry->file.follows;
}

void PendingFiles::hold(Inode inode, Clock::time_point until) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return;
  entry->held = true;
  entry->scheduled = true;
  entry->due = until;
}

bool PendingFiles::take_unoffered(Inode inode) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry || entry->file.offered || entry->sending || entry->creating || !entry->file.item.empty()) return false;
  if (!entry->held && entry->file.closed && !entry->file.local_only) return false;
  entry->held = false;
  entry->scheduled = false;
  return true;
}

void PendingFiles::creating(Inode inode) {
  std::scoped_lock lock(mutex_);
  if (auto* entry = entry_of_locked(inode)) entry->creating = true;
}

bool PendingFiles::withdraw(Inode inode) {
  std::scoped_lock lock(mutex_);
  const auto key = by_inode_.find(inode);
  if (key == by_inode_.end()) return false;
  auto& entry = entries_.at(key->second);
  forget_later_locked(entry);
  if (!entry.file.offered) {
    forget_locked(std::string(key->second));
    return false;
  }
  withdraw_locked(entry);
  // The creation in flight lands, and what it made is deleted, or it fails and is withdrawn then.
  entry.due = entry.creating ? Clock::time_point::max() : Clock::now();
  return true;
}

std::optional<std::string> PendingFiles::withdraw_moved(Inode inode) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry || !entry->file.moving_from) return std::nullopt;
  forget_later_locked(*entry);
  auto& file = entry->file;
  // The creation landed where it was offered, and what it made is still there.
  file.offered = std::exchange(file.moving_from, std::nullopt);
  file.item.clear();
  file.base_version.clear();
  withdraw_locked(*entry);
  // It is not offered again: the deletion of what it made ends it.
  entry->sending = false;
  entry->due = Clock::time_point::max();
  return file.key;
}

void PendingFiles::withdraw_locked(Entry& entry) {
  // A descriptor still open may write on: those bytes are not the creation offered.
  if (const auto unshared = unshare(bytes_of(entry.file.key))) {
    system_log("FuseHost: cannot copy the bytes of " + entry.file.name + " apart from its local copy: " +
               unshared.message());
  }
  entry.file.withdrawn = true;
  // Left unrecorded, the next mount lists the removed file again.
  if (const auto written = write_record(entry.file); !written) {
    system_log("FuseHost: cannot record that " + entry.file.name + " was removed: " + written.error().message());
  }
  if (entry.node) by_inode_.erase(entry.node->inode);
  entry.node.reset();
}

bool PendingFiles::withdrawn(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  return found != entries_.end() && found->second.file.withdrawn;
}

std::optional<Place> PendingFiles::withdrawn_at(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || !found->second.file.withdrawn) return std::nullopt;
  return found->second.file.offered;
}

void PendingFiles::deleting_what_it_made(const std::string& key) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  found->second.sending = false;
  found->second.due = Clock::time_point::max();
}

bool PendingFiles::withdrawing(const Place& place) const {
  std::scoped_lock lock(mutex_);
  return withdrawing_locked(place);
}

bool PendingFiles::withdrawing_locked(const Place& place) const {
  return std::ranges::any_of(entries_, [&place](const auto& keyed) {
    const auto& file = keyed.second.file;
    return file.withdrawn && file.offered == place;
  });
}

bool PendingFiles::held_for(const std::optional<std::string>& key, const Place& place) const {
  std::scoped_lock lock(mutex_);
  return held_for_locked(key ? &*key : nullptr, place);
}

bool PendingFiles::held_for_locked(const std::string* key, const Place& place) const {
  if (vacating_.contains(place)) return true;
  const auto found = key ? entries_.find(*key) : entries_.end();
  const PendingFile* own = found == entries_.end() ? nullptr : &found->second.file;
  const bool at_place = !own || !offered_from_elsewhere(*own, place);
  const auto number = own ? leading_number(own->key) : std::nullopt;
  return std::ranges::any_of(entries_, [&](const auto& keyed) {
    const auto& file = keyed.second.file;
    if (&file == own || !holds_place(file, place)) return false;
    return at_place || leading_number(file.key) < number;
  });
}

void PendingFiles::vacating(const Place& place) {
  std::scoped_lock lock(mutex_);
  ++vacating_[place];
}

void PendingFiles::vacated(const Place& place) {
  std::scoped_lock lock(mutex_);
  const auto found = vacating_.find(place);
  if (found != vacating_.end() && --found->second == 0) vacating_.erase(found);
}

void PendingFiles::wait_for_place(const std::string& key) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  auto& entry = found->second;
  entry.sending = false;
  entry.waits_for_place = true;
  entry.due = Clock::time_point::max();
}

void PendingFiles::release_waiting() {
  std::scoped_lock lock(mutex_);
  for (auto& [key, entry] : entries_) {
    if (!entry.waits_for_place || (entry.file.offered && held_for_locked(&key, *entry.file.offered))) continue;
    entry.waits_for_place = false;
    entry.scheduled = true;
    entry.due = Clock::now();
  }
}

void PendingFiles::set_aside_locked(Entry& entry, const std::string& reason) {
  const auto where = bytes_of(entry.file.key).string();
  if (const auto unshared = unshare(bytes_of(entry.file.key))) {
    system_log("FuseHost: cannot copy the bytes of " + entry.file.name + " apart from its local copy at " + where +
               ": " + unshared.message());
  }
  entry.file.refusal = reason;
  if (const auto written = write_record(entry.file); !written) {
    system_log("FuseHost: cannot record why " + where + " is kept: " + written.error().message());
  }
  leave_node_locked(entry);
  release_followers_locked(entry.file.key, std::nullopt);
  system_log("FuseHost: " + entry.file.name + " was refused for good (" + reason + "); its bytes are kept at " + where);
}

std::optional<std::string> PendingFiles::fail_locked(Entry& entry, const std::string& reason, bool for_good) {
  entry.sending = false;
  entry.creating = false;
  entry.unanswered = false;
  const Place place{entry.file.parent, entry.file.name};
  if (for_good && !entry.file.withdrawn && entry.file.offered && *entry.file.offered != place) {
    system_log("FuseHost: " + entry.file.name + " was refused where it was first sent (" + reason +
               "); it is sent again where it is now");
    record_offer_locked(entry, std::nullopt);
    entry.scheduled = true;
    entry.due = Clock::now();
    return std::nullopt;
  }
  if (for_good) {
    set_aside_locked(entry, reason);
    return entry.file.key;
  }
  if (entry.attempts == 0) {
    system_log("FuseHost: " + entry.file.name + " is not sent yet (" + reason + "); its bytes are kept at " +
               bytes_of(entry.file.key).string() + " and sent again");
  }
  entry.scheduled = true;
  entry.due = Clock::now() + wait_after_failure(first_retry_, entry.attempts);
  return std::nullopt;
}

std::optional<std::string> PendingFiles::failed(Inode inode, const std::string& reason, bool for_good) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  return entry ? fail_locked(*entry, reason, for_good) : std::nullopt;
}

std::optional<std::vector<std::uint8_t>> PendingFiles::base_version_of(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* entry = entry_of_locked(inode);
  if (!entry) return std::nullopt;
  return entry->file.base_version;
}

void PendingFiles::detach(Inode inode) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return;
  for (auto* later : later_locked(*entry)) later->node.reset();
  entry->node.reset();
  entry->due = Clock::now();
  by_inode_.erase(inode);
}

std::vector<PendingFile> PendingFiles::due_waiting(Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  std::vector<PendingFile> due;
  for (auto& [key, entry] : entries_) {
    if (entry.node || !is_sendable(entry.file) || entry.sending || entry.due > now) continue;
    entry.sending = true;
    due.push_back(entry.file);
  }
  return due;
}

std::optional<std::string> PendingFiles::sending(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* entry = entry_of_locked(inode);
  if (!entry || !entry->sending) return std::nullopt;
  return entry->file.key;
}

std::optional<AttachedNode> PendingFiles::attached_to(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second.node;
}

void PendingFiles::sent_waiting(const std::string& key, const std::optional<MadeVersion>& landed) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  found->second.sending = false;
  found->second.unanswered = false;
  release_followers_locked(key, landed);
  // An attached node settles as its own send does.
  if (!found->second.node) forget_locked(key);
}

std::optional<std::string> PendingFiles::failed_waiting(const std::string& key, const std::string& reason,
                                                        bool for_good) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  if (found->second.settled) {
    forget_locked(key);
    return std::nullopt;
  }
  return fail_locked(found->second, reason, for_good);
}

std::vector<Inode> PendingFiles::due_nodes(Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  std::vector<Inode> due;
  for (auto& [key, entry] : entries_) {
    if (!entry.node || !is_sendable(entry.file) || entry.sending || !entry.scheduled || entry.due > now) continue;
    // Not handed out again before it failed once more.
    entry.held = false;
    entry.scheduled = false;
    due.push_back(entry.node->inode);
  }
  return due;
}

std::vector<Inode> PendingFiles::end_holds() {
  std::scoped_lock lock(mutex_);
  std::vector<Inode> held;
  for (auto& [key, entry] : entries_) {
    if (!entry.node || !entry.held || !is_sendable(entry.file) || entry.sending) continue;
    entry.held = false;
    entry.scheduled = false;
    held.push_back(entry.node->inode);
  }
  return held;
}

std::optional<Clock::time_point> PendingFiles::next_due() const {
  std::scoped_lock lock(mutex_);
  std::optional<Clock::time_point> next;
  for (const auto& [key, entry] : entries_) {
    // An attached node not scheduled is sent when its writer closes it.
    if (!is_sendable(entry.file) || entry.sending || (entry.node && !entry.scheduled)) continue;
    if (entry.due == Clock::time_point::max()) continue;
    if (!next || entry.due < *next) next = entry.due;
  }
  return next;
}

std::vector<PendingFile> PendingFiles::all() const {
  std::scoped_lock lock(mutex_);
  std::vector<PendingFile> files;
  for (const auto& [key, entry] : entries_) files.push_back(entry.file);
  return files;
}

}  // namespace tq::platform::file_provider::fuse

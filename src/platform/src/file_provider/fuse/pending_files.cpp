#include "pending_files.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <type_traits>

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
      .optional("refusal", &R::refusal);
}

namespace {

constexpr std::string_view record_suffix = ".item";
// The longest wait between two sends is this many times the first.
constexpr unsigned longest_doubling = 6;

nlohmann::json json_of(const PendingFile& file) {
  nlohmann::json record{{"parent", file.parent}, {"name", file.name}, {"item", file.item},
                        {"base_version", file.base_version}};
  base::put_if_present(record, "refusal", file.refusal);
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

std::optional<std::uint64_t> number_of(const std::string& key) { return base::decimal_number<std::uint64_t>(key); }

}  // namespace

PendingFiles::PendingFiles(fs::path folder, std::chrono::milliseconds first_retry)
    : folder_(std::move(folder)), first_retry_(first_retry) {}

std::optional<std::string> PendingFiles::open() {
  if (const auto made = base::create_private_directories(folder_); !made) {
    return "cannot create the folder of pending files " + folder_.string() + ": " + made.error().message();
  }
  std::error_code error;
  std::scoped_lock lock(mutex_);
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    if (entry.path().extension() != record_suffix) continue;
    const auto key = entry.path().stem().string();
    const auto number = number_of(key);
    auto file = number && fs::exists(bytes_of(key)) ? file_of(key, entry.path()) : std::nullopt;
    if (!file) {
      system_log("FuseHost: left an unreadable record of a pending file alone: " + entry.path().string());
      continue;
    }
    next_key_ = std::max(next_key_, *number + 1);
    entries_.emplace(key, Entry{.file = std::move(*file)});
  }
  return std::nullopt;
}

bool PendingFiles::write_record(const PendingFile& file) const {
  // Never found half written, also after a crash.
  return base::write_private_file_atomically(record_path(folder_, file.key), base::to_compact_json(json_of(file)))
      .has_value();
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

bool PendingFiles::keep(Inode inode, PendingFile file, const fs::path& local_copy) {
  std::scoped_lock lock(mutex_);
  if (by_inode_.contains(inode)) return true;
  file.key = std::to_string(next_key_++);
  std::error_code error;
  fs::create_hard_link(local_copy, bytes_of(file.key), error);
  if (error || !write_record(file)) {
    system_log("FuseHost: cannot keep the unsent bytes of " + file.name + " in " + folder_.string() + ": " +
               (error ? error.message() : "the record could not be written"));
    fs::remove(bytes_of(file.key), error);
    return false;
  }
  by_inode_.emplace(inode, file.key);
  auto key = file.key;
  entries_.emplace(std::move(key), Entry{.file = std::move(file), .node = AttachedNode{inode, 0}});
  return true;
}

std::vector<PendingFile> PendingFiles::waiting_in(const ItemIdentifier& parent) const {
  std::scoped_lock lock(mutex_);
  std::vector<PendingFile> files;
  for (const auto& [key, entry] : entries_) {
    if (!entry.node && !entry.file.refusal && entry.file.parent == parent) files.push_back(entry.file);
  }
  return files;
}

bool PendingFiles::attach(const std::string& key, AttachedNode node, const fs::path& local_copy) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end() || found->second.node || found->second.file.refusal) return false;
  std::error_code error;
  fs::remove(local_copy, error);
  fs::create_hard_link(bytes_of(key), local_copy, error);
  if (error) return false;
  found->second.node = node;
  by_inode_[node.inode] = key;
  return true;
}

void PendingFiles::moved(Inode inode, const ItemIdentifier& parent, const std::string& name) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return;
  entry->file.parent = parent;
  entry->file.name = name;
  write_record(entry->file);
}

void PendingFiles::rebase(Inode inode, const ItemIdentifier& item, std::vector<std::uint8_t> base_version) {
  std::scoped_lock lock(mutex_);
  auto* entry = entry_of_locked(inode);
  if (!entry) return;
  entry->file.item = item;
  entry->file.base_version = std::move(base_version);
  write_record(entry->file);
}

void PendingFiles::forget_locked(const std::string& key) {
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  if (found->second.node) by_inode_.erase(found->second.node->inode);
  entries_.erase(found);
  std::error_code ignored;
  fs::remove(record_path(folder_, key), ignored);
  fs::remove(bytes_of(key), ignored);
}

void PendingFiles::settle(Inode inode) {
  std::scoped_lock lock(mutex_);
  if (const auto key = by_inode_.find(inode); key != by_inode_.end()) forget_locked(std::string(key->second));
}

void PendingFiles::fail_locked(Entry& entry, const std::string& reason, bool for_good) {
  entry.sending = false;
  const auto where = bytes_of(entry.file.key).string();
  if (for_good) {
    entry.file.refusal = reason;
    write_record(entry.file);
    if (entry.node) by_inode_.erase(entry.node->inode);
    entry.node.reset();
    system_log("FuseHost: " + entry.file.name + " was refused for good (" + reason + "); its bytes are kept at " +
               where);
    return;
  }
  if (entry.attempts == 0) {
    system_log("FuseHost: " + entry.file.name + " is not sent yet (" + reason + "); its bytes are kept at " + where +
               " and sent again");
  }
  const auto doublings = std::min(entry.attempts++, longest_doubling);
  entry.due = Clock::now() + first_retry_ * (1u << doublings);
}

void PendingFiles::failed(Inode inode, const std::string& reason, bool for_good) {
  std::scoped_lock lock(mutex_);
  if (auto* entry = entry_of_locked(inode)) fail_locked(*entry, reason, for_good);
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
  entry->node.reset();
  entry->due = Clock::now();
  by_inode_.erase(inode);
}

std::vector<PendingFile> PendingFiles::due_waiting(Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  std::vector<PendingFile> due;
  for (auto& [key, entry] : entries_) {
    if (entry.node || entry.file.refusal || entry.sending || entry.due > now) continue;
    entry.sending = true;
    due.push_back(entry.file);
  }
  return due;
}

bool PendingFiles::sending(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* entry = entry_of_locked(inode);
  return entry && entry->sending;
}

std::optional<AttachedNode> PendingFiles::attached_to(const std::string& key) const {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second.node;
}

void PendingFiles::sent_waiting(const std::string& key) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return;
  found->second.sending = false;
  // An attached node settles as its own send does.
  if (!found->second.node) forget_locked(key);
}

void PendingFiles::failed_waiting(const std::string& key, const std::string& reason, bool for_good) {
  std::scoped_lock lock(mutex_);
  if (const auto found = entries_.find(key); found != entries_.end()) fail_locked(found->second, reason, for_good);
}

std::vector<Inode> PendingFiles::due_nodes(Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  std::vector<Inode> due;
  for (auto& [key, entry] : entries_) {
    if (!entry.node || entry.file.refusal || entry.sending || entry.attempts == 0 || entry.due > now) continue;
    // Not handed out again before it failed once more.
    entry.due = Clock::time_point::max();
    due.push_back(entry.node->inode);
  }
  return due;
}

std::optional<Clock::time_point> PendingFiles::next_due() const {
  std::scoped_lock lock(mutex_);
  std::optional<Clock::time_point> next;
  for (const auto& [key, entry] : entries_) {
    // An attached node that never failed is sent when its writer closes it.
    if (entry.file.refusal || entry.sending || (entry.node && entry.attempts == 0)) continue;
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

/*
 * Keeps a map of entries by identifier and a log of the identifiers that were touched, both
 * guarded by one mutex. Edits from a test and write requests from the host change the map and
 * append to the log. An enumerator then reads either the children of its container, page by page,
 * or the changes after an anchor, which is simply a length of the log. Functions whose names end
 * in _locked need the mutex held already. Completions and hooks run after it is released, so they
 * can call back into the extension without a deadlock.
 */
#include "memory_extension.hpp"

#include <tq/testing/temp_folder.hpp>

#include <algorithm>
#include <fstream>
#include <set>

namespace tq::platform::file_provider::testing {

namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }
std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Holds a copy of the entry, so an item already handed out keeps its state when the tree changes
// later.
class MemoryItem final : public Item {
 public:
  MemoryItem(std::string identifier, MemoryEntry entry) : identifier_(std::move(identifier)), entry_(std::move(entry)) {}

  ItemIdentifier item_identifier() const override { return identifier_; }
  ItemIdentifier parent_item_identifier() const override { return entry_.parent; }
  std::string filename() const override { return entry_.name; }
  ContentType content_type() const override { return entry_.is_folder ? folder_content_type() : data_content_type(); }
  ItemVersion item_version() const override {
    // Both parts carry the same number, and modify_item raises it only when contents are replaced;
    // a rename or move leaves the version as it was.
    const auto version = bytes_of(std::to_string(entry_.version));
    return {version, version};
  }
  std::optional<std::int64_t> document_size() const override {
    if (entry_.is_folder) return std::nullopt;
    return static_cast<std::int64_t>(entry_.bytes.size());
  }
  ItemCapabilities capabilities() const override { return entry_.capabilities; }

 private:
  std::string identifier_;
  MemoryEntry entry_;
};

// Keeps a reference to the extension, which must therefore outlive the enumerators it hands out.
class MemoryEnumerator final : public Enumerator {
 public:
  MemoryEnumerator(MemoryExtension& extension, std::string container)
      : extension_(extension), container_(std::move(container)) {}

  void invalidate() override {}

  // A page token is the decimal offset of its first child. With 250 children and a page size of
  // 100 the pages start at 0, 100 and 200; the first two finish with "100" and "200", the last
  // with no token. The children are read anew for each page, and each page counts as a listing.
  void enumerate_items(std::shared_ptr<EnumerationObserver> observer, Page page) override {
    extension_.count_listing();
    const auto all = extension_.children_of(container_);
    // Runs after the children were copied and without the mutex held, so the hook may edit the
    // tree; this page still answers with the state before the edit.
    if (const auto pause = extension_.take_pause(container_)) pause();
    const auto text = text_of(page);
    const std::size_t start = text == text_of(initial_page_sorted_by_name()) ? 0 : std::stoul(text);
    const std::size_t end = std::min(all.size(), start + extension_.page_size());
    observer->did_enumerate_items({all.begin() + static_cast<std::ptrdiff_t>(start),
                                   all.begin() + static_cast<std::ptrdiff_t>(end)});
    observer->finish_enumerating_up_to_page(end < all.size() ? std::optional(bytes_of(std::to_string(end)))
                                                             : std::nullopt);
  }

  void enumerate_changes(std::shared_ptr<ChangeObserver> observer, SyncAnchor anchor) override {
    // Covers the whole tree; the container matters only for the pause below.
    auto changes = extension_.changes_after(std::stoull(text_of(anchor)));
    if (const auto pause = extension_.take_pause(container_)) pause();
    if (!changes) return observer->finish_enumerating_with_error(changes.error());
    observer->did_delete_items_with_identifiers(changes->deleted);
    observer->did_update_items(changes->updated);
    observer->finish_enumerating_changes_up_to_sync_anchor(bytes_of(std::to_string(changes->anchor)), false);
  }

  void current_sync_anchor(std::function<void(std::optional<SyncAnchor>)> completion) override {
    completion(bytes_of(std::to_string(extension_.current_anchor())));
  }

 private:
  MemoryExtension& extension_;
  std::string container_;
};

std::shared_ptr<Progress> done() {
  auto progress = Progress::with_total_unit_count(1);
  progress->set_completed_unit_count(1);
  return progress;
}

}  // namespace

MemoryExtension::MemoryExtension(std::filesystem::path downloads) : downloads_(std::move(downloads)) {
  std::filesystem::create_directories(downloads_);
}

void MemoryExtension::put(const std::string& identifier, MemoryEntry entry) {
  std::scoped_lock lock(mutex_);
  entries_[identifier] = std::move(entry);
  log_locked(identifier);
}

void MemoryExtension::erase(const std::string& identifier) {
  std::scoped_lock lock(mutex_);
  entries_.erase(identifier);
  // Logged even when no such entry existed; changes_after then reports the identifier as deleted.
  log_locked(identifier);
}

std::optional<MemoryEntry> MemoryExtension::entry(const std::string& identifier) const {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(identifier);
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> MemoryExtension::identifier_of(const std::string& parent, const std::string& name) const {
  std::scoped_lock lock(mutex_);
  // Compares the stored name, not one shown with " (2)", and of several matches gives the one
  // whose identifier sorts first.
  for (const auto& [identifier, entry] : entries_) {
    if (entry.parent == parent && entry.name == name) return identifier;
  }
  return std::nullopt;
}

void MemoryExtension::fail_fetches_with(std::optional<Error> error) {
  std::scoped_lock lock(mutex_);
  fetch_error_ = std::move(error);
}

void MemoryExtension::reject_deletion_of(std::string identifier, Refusal refusal) {
  std::scoped_lock lock(mutex_);
  rejected_deletions_.insert_or_assign(std::move(identifier), refusal);
}

void MemoryExtension::accept_deletion_of(const std::string& identifier) {
  std::scoped_lock lock(mutex_);
  rejected_deletions_.erase(identifier);
}

void MemoryExtension::expire_anchors() {
  std::scoped_lock lock(mutex_);
  // With 5 log entries, anchors 0 to 4 expire, while 5, the current one, stays valid.
  expired_before_ = log_.size();
}

std::vector<std::string> MemoryExtension::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

void MemoryExtension::record(std::string request) {
  std::scoped_lock lock(mutex_);
  requests_.push_back(std::move(request));
}

// The caller holds mutex_. The log is only appended to, which keeps an anchor, a position in it,
// pointing at the same place.
void MemoryExtension::log_locked(const std::string& identifier) { log_.push_back(identifier); }

std::shared_ptr<const Item> MemoryExtension::item_locked(const std::string& identifier) const {
  const auto found = entries_.find(identifier);
  if (found == entries_.end()) return nullptr;
  return shown_locked(identifier, found->second);
}

// The caller holds mutex_. With entries "a" and "b" of one folder both named "report.pdf", a is
// shown unchanged and b as "report (2).pdf"; a name without a dot gets the suffix at its end. Only
// a copy is renamed, so the stored entry keeps its name.
std::shared_ptr<const Item> MemoryExtension::shown_locked(const std::string& identifier, const MemoryEntry& entry) const {
  const auto earlier_namesake = [&] {
    // The map is sorted by identifier, so the range ends just before this entry and an entry never
    // counts as its own namesake.
    return std::any_of(entries_.begin(), entries_.find(identifier), [&](const auto& other) {
      return other.second.parent == entry.parent && other.second.name == entry.name;
    });
  };
  if (!same_names_apart_ || !earlier_namesake()) return std::make_shared<MemoryItem>(identifier, entry);
  auto shown = entry;
  const auto dot = shown.name.rfind('.');
  shown.name.insert(dot == std::string::npos ? shown.name.size() : dot, " (2)");
  return std::make_shared<MemoryItem>(identifier, std::move(shown));
}

std::vector<std::shared_ptr<const Item>> MemoryExtension::children_of(const std::string& container) const {
  std::scoped_lock lock(mutex_);
  std::vector<std::shared_ptr<const Item>> items;
  for (const auto& [identifier, entry] : entries_) {
    if (entry.parent == container) items.push_back(shown_locked(identifier, entry));
  }
  return items;
}

// Each identifier is reported once, and its present state, not what each logged change did,
// decides the list it goes into. With the log a, b, a and anchor 1 the loop visits b and then a;
// if b is gone by now it lands in deleted, a lands in updated, and the new anchor is 3.
std::expected<MemoryExtension::ChangeLog, Error> MemoryExtension::changes_after(std::uint64_t anchor) const {
  std::scoped_lock lock(mutex_);
  if (anchor < expired_before_) return std::unexpected(Error::file_provider(sync_anchor_expired));
  ChangeLog changes;
  std::set<std::string> seen;
  for (auto at = anchor; at < log_.size(); ++at) {
    const auto& identifier = log_[at];
    if (!seen.insert(identifier).second) continue;
    if (auto item = item_locked(identifier)) {
      changes.updated.push_back(std::move(item));
    } else {
      changes.deleted.push_back(identifier);
    }
  }
  changes.anchor = log_.size();
  return changes;
}

void MemoryExtension::pause_next_read_of(std::string container, std::function<void()> hook) {
  std::scoped_lock lock(mutex_);
  pauses_[std::move(container)] = std::move(hook);
}

std::function<void()> MemoryExtension::take_pause(const std::string& container) {
  std::scoped_lock lock(mutex_);
  const auto found = pauses_.find(container);
  if (found == pauses_.end()) return {};
  // Removed from the map before it is returned, so it runs once. It is left to the caller to run,
  // as a hook that calls put() from here would lock mutex_ a second time.
  auto hook = std::move(found->second);
  pauses_.erase(found);
  return hook;
}

std::uint64_t MemoryExtension::current_anchor() const {
  std::scoped_lock lock(mutex_);
  return log_.size();
}

std::shared_ptr<Progress> MemoryExtension::item_for_identifier(const ItemIdentifier& identifier, Request,
                                                               ItemCompletion completion) {
  std::unique_lock lock(mutex_);
  auto item = item_locked(identifier);
  lock.unlock();
  if (!item) {
    completion(std::unexpected(Error::file_provider(no_such_item)));
  } else {
    completion(std::move(item));
  }
  return done();
}

std::expected<std::unique_ptr<Enumerator>, Error> MemoryExtension::enumerator_for_container_item_identifier(
    const ItemIdentifier& container, Request) {
  // The container is not looked up: an unknown one gets an enumerator whose listing is empty.
  return std::make_unique<MemoryEnumerator>(*this, container);
}

std::shared_ptr<Progress> MemoryExtension::fetch_contents_for_item_with_identifier(const ItemIdentifier& identifier,
                                                                                   std::optional<ItemVersion>, Request,
                                                                                   FetchCompletion completion) {
  ++fetches_;
  std::unique_lock lock(mutex_);
  auto item = item_locked(identifier);
  const auto error = fetch_error_;
  // operator[] would insert an empty entry for an unknown identifier, so it is reached only when
  // the item was found.
  const auto bytes = item ? entries_[identifier].bytes : std::string();
  // The counter is shared with created items, so each fetch gets a file name of its own, and the
  // numbers of the "new-" identifiers can have gaps.
  const auto path = downloads_ / ("download-" + std::to_string(next_identifier_++));
  lock.unlock();
  if (error) {
    completion(std::unexpected(*error));
  } else if (!item) {
    completion(std::unexpected(Error::file_provider(no_such_item)));
  } else {
    // The temporary stream is flushed and closed at the end of this statement, before the
    // completion is given the file's URL.
    std::ofstream(path, std::ios::binary) << bytes;
    completion(FetchedContents{Url::file(path), std::move(item)});
  }
  return done();
}

std::shared_ptr<Progress> MemoryExtension::create_item_based_on_template(std::shared_ptr<const Item> item_template,
                                                                         ItemFields, std::optional<Url> contents,
                                                                         CreateItemOptions, Request,
                                                                         WriteCompletion completion) {
  ++creations_;
  record("create " + item_template->filename());
  // The empty check is needed because any name starts with the empty string. An excluded creation
  // is still counted and recorded above, but leaves the tree and the log alone.
  if (!excluded_prefix_.empty() && item_template->filename().starts_with(excluded_prefix_)) {
    completion(std::unexpected(Error::file_provider(excluded_from_sync)));
    return done();
  }
  std::unique_lock lock(mutex_);
  const auto identifier = "new-" + std::to_string(next_identifier_++);
  MemoryEntry entry{.parent = item_template->parent_item_identifier(),
                    .name = item_template->filename(),
                    .is_folder = item_template->content_type() == folder_content_type(),
                    .bytes = contents ? tq::testing::read_file(contents->path()) : std::string()};
  entries_[identifier] = entry;
  log_locked(identifier);
  auto item = item_locked(identifier);
  lock.unlock();
  completion(WrittenItem{std::move(item)});
  return done();
}

// Only the fields flagged in changed_fields are taken from the item. The base version is not
// compared, so the last write wins.
std::shared_ptr<Progress> MemoryExtension::modify_item(std::shared_ptr<const Item> item, ItemVersion,
                                                       ItemFields changed_fields, std::optional<Url> contents,
                                                       ModifyItemOptions, Request, WriteCompletion completion) {
  record("modify " + item->item_identifier());
  std::unique_lock lock(mutex_);
  const auto found = entries_.find(item->item_identifier());
  if (found == entries_.end()) {
    lock.unlock();
    completion(std::unexpected(Error::file_provider(no_such_item)));
    return done();
  }
  auto& entry = found->second;
  if (changed_fields & field_filename) entry.name = item->filename();
  if (changed_fields & field_parent_item_identifier) entry.parent = item->parent_item_identifier();
  if ((changed_fields & field_contents) && contents) {
    entry.bytes = tq::testing::read_file(contents->path());
    ++entry.version;
  }
  log_locked(found->first);
  auto answer = item_locked(found->first);
  lock.unlock();
  completion(WrittenItem{std::move(answer)});
  return done();
}

std::shared_ptr<Progress> MemoryExtension::delete_item_with_identifier(const ItemIdentifier& identifier, ItemVersion,
                                                                       DeleteItemOptions, Request,
                                                                       DeleteCompletion completion) {
  record("delete " + identifier);
  std::unique_lock lock(mutex_);
  // Checked before the entry is looked for. A refused deletion leaves the entry and the log
  // untouched; the two refusals differ only in the error, a rejection built with the current item
  // or an unreachable server.
  if (const auto refused = rejected_deletions_.find(identifier); refused != rejected_deletions_.end()) {
    const bool for_good = refused->second == Refusal::for_good;
    auto item = item_locked(identifier);
    lock.unlock();
    completion(for_good ? rejected_deletion_error(std::move(item)) : Error::file_provider(server_unreachable));
    return done();
  }
  const bool erased = entries_.erase(identifier) == 1;
  // An unknown identifier adds nothing to the log here, unlike in erase().
  if (erased) log_locked(identifier);
  lock.unlock();
  completion(erased ? std::nullopt : std::optional(Error::file_provider(no_such_item)));
  return done();
}

}  // namespace tq::platform::file_provider::testing

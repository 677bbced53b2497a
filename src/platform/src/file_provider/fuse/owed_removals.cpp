/*
 * Keeps the deletions still to be made at the service, one entry per item identifier, and mirrors
 * them to a JSON file so that they outlast the mount. An entry comes in through owe, rests while
 * its `after` list names files, and is handed out by due once that list is empty, its time has
 * come and no save of the item is in flight. The caller then answers with deleted, which drops the
 * entry, or refused, which sets a later try. One mutex guards the entries and the counts of saves.
 * Only the removals are written: due times, attempts and deleting marks are not.
 */
#include "owed_removals.hpp"

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>

#include "retry_wait.hpp"
#include "tq/base/ascii_text.hpp"
#include "tq/base/files.hpp"
#include "tq/base/json_record.hpp"
#include "tq/base/json_writer.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider {

static auto json_fields(std::type_identity<ItemVersion>) {
  using R = ItemVersion;
  return base::JsonFields<R>().required("content", &R::content_version).required("metadata", &R::metadata_version);
}

namespace fuse {

// Must stay in step with json_of, which leaves out absent optionals, an empty `after` and a false
// `made_there`: those have to stay optional or defaulted here, or the list could not be read back.
static auto json_fields(std::type_identity<OwedRemoval>) {
  using R = OwedRemoval;
  return base::JsonFields<R>()
      .required("item", &R::item)
      .required("name", &R::name)
      // Lists written before it was kept lack it.
      .optional("parent", &R::parent)
      .required("version", &R::version)
      // Lists written before it was kept lack it.
      .optional("held_at", &R::held_at)
      .defaulted("after", &R::after)
      .optional("by", &R::by)
      // Only what a withdrawn creation made has it; lists written before it was kept lack it.
      .optional("ends", &R::ends)
      .defaulted("made_there", &R::made_there);
}

namespace {

bool waits_for(const OwedRemoval& removal, const std::string& key) {
  return std::ranges::find(removal.after, key) != removal.after.end();
}

// Lists written before a deletion could wait for more than one file give that file's key alone.
void read_older_waits(nlohmann::json& list) {
  if (!list.is_array()) return;
  for (auto& record : list) {
    if (!record.is_object()) continue;
    // A record with "after": "4" becomes one with "after": ["4"], the shape the field is decoded
    // from.
    if (const auto after = record.find("after"); after != record.end() && after->is_string()) {
      *after = nlohmann::json::array({*after});
    }
  }
}

nlohmann::json json_of(const OwedRemoval& removal) {
  nlohmann::json record{{"item", removal.item},
                        {"name", removal.name},
                        {"version",
                         {{"content", removal.version.content_version},
                          {"metadata", removal.version.metadata_version}}}};
  base::put_if_present(record, "parent", removal.parent);
  if (removal.held_at) record["held_at"] = {{"parent", removal.held_at->parent}, {"name", removal.held_at->name}};
  if (!removal.after.empty()) record["after"] = removal.after;
  base::put_if_present(record, "by", removal.by);
  base::put_if_present(record, "ends", removal.ends);
  if (removal.made_there) record["made_there"] = true;
  return record;
}

}  // namespace

// Only the content version is compared, so a change of metadata alone does not count. Where the
// place was recorded, a document since moved or renamed no longer matches, even with the same
// content.
bool is_as_replaced(const OwedRemoval& removal, const Item& item) {
  if (item.item_version().content_version != removal.version.content_version) return false;
  if (!removal.held_at) return true;
  return item.parent_item_identifier() == removal.held_at->parent && item.stored_filename() == removal.held_at->name;
}

OwedRemovals::OwedRemovals(std::filesystem::path file, std::chrono::milliseconds first_retry)
    : file_(std::move(file)), first_retry_(first_retry) {}

void OwedRemovals::open() {
  std::error_code error;
  if (!std::filesystem::exists(file_, error)) return;
  std::optional<std::vector<OwedRemoval>> removals;
  if (const auto text = base::read_small_file(file_)) {
    // Parsing without exceptions turns bad text into a discarded value, which is no array:
    // read_older_waits passes over it and the decoding decides.
    auto list = nlohmann::json::parse(*text, nullptr, false);
    read_older_waits(list);
    if (auto decoded = base::read_json<std::vector<OwedRemoval>>(list)) removals = std::move(*decoded);
  }
  if (!removals) {
    // The documents it names show again, as the service still lists them: nothing is lost.
    system_log("FuseHost: cannot read the deletions owed to the service at " + file_.string() +
                   "; the documents replaced here show again",
               SystemLogLevel::warning);
    return;
  }
  std::scoped_lock lock(mutex_);
  for (auto& removal : *removals) {
    // Copied first, because the removal is moved from in the same call that needs its identifier
    // as the key. Of two records for one item, the later wins.
    auto item = removal.item;
    entries_.insert_or_assign(std::move(item), Entry{.removal = std::move(removal)});
  }
}

// The caller holds the mutex. The whole list is written each time, and a failed write is only
// logged: the entries in memory stand.
void OwedRemovals::write_locked() const {
  auto list = nlohmann::json::array();
  for (const auto& [item, entry] : entries_) list.push_back(json_of(entry.removal));
  if (const auto written = base::write_private_file_atomically(file_, base::to_compact_json(list)); !written) {
    system_log("FuseHost: cannot record the deletions owed to the service at " + file_.string() + ": " +
                   written.error().message() + "; they are made while mounted only",
               SystemLogLevel::warning);
  }
}

// An entry already there for the item is replaced whole, its waits, attempts and due time
// included.
void OwedRemovals::owe(OwedRemoval removal) {
  std::scoped_lock lock(mutex_);
  auto item = removal.item;
  entries_.insert_or_assign(std::move(item), Entry{.removal = std::move(removal)});
  write_locked();
}

// The caller holds the mutex. The copies returned show each removal after its change, and the file
// is written once however many matched, or not at all when none did.
std::vector<OwedRemoval> OwedRemovals::change_each_locked(const std::function<bool(const OwedRemoval&)>& matches,
                                                         const std::function<void(Entry&)>& change) {
  std::vector<OwedRemoval> changed;
  for (auto& [item, entry] : entries_) {
    if (!matches(entry.removal)) continue;
    change(entry);
    changed.push_back(entry.removal);
  }
  if (!changed.empty()) write_locked();
  return changed;
}

std::vector<OwedRemoval> OwedRemovals::released_by(const std::string& key, const std::optional<ItemIdentifier>& by,
                                                   const std::optional<Place>& shown_at) {
  std::scoped_lock lock(mutex_);
  return change_each_locked([&key](const OwedRemoval& removal) { return waits_for(removal, key); },
                            [&](Entry& entry) {
                              // One landed file is enough: with `after` holding "4" and "7", a
                              // release by "4" clears both, whereas restored_by takes out its own
                              // key alone.
                              entry.removal.after.clear();
                              // Its deletion ends the showing (Replica::drop_shown_name): only the
                              // document whose name `by` borrows may end it.
                              const auto& removal = entry.removal;
                              const bool lends_name =
                                  removal.parent && shown_at && Place{*removal.parent, removal.name} == *shown_at;
                              entry.removal.by = lends_name ? by : std::nullopt;
                              entry.due = Clock::now();
                            });
}

std::vector<OwedRemoval> OwedRemovals::restored_by(const std::string& key) {
  std::scoped_lock lock(mutex_);
  std::vector<OwedRemoval> restored;
  bool changed = false;
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    auto& after = entry->second.removal.after;
    // Entries that do not wait for this key are left alone, among them those with no waits, whose
    // deletion is already free to go.
    if (std::erase(after, key) == 0) {
      ++entry;
      continue;
    }
    // Set even if nothing is restored, since a shortened `after` must reach the file too. From "4"
    // and "7", restoring "4" leaves "7" and returns nothing; restoring "7" next drops the entry
    // and returns it.
    changed = true;
    // Another file the deletion waits for may still land.
    if (!after.empty()) {
      ++entry;
      continue;
    }
    // What the file's own creation made where the file was before: the user keeps the file,
    // set aside, and never had that document apart from it.
    if (entry->second.removal.made_there) {
      entry->second.due = Clock::now();
      ++entry;
      continue;
    }
    restored.push_back(std::move(entry->second.removal));
    entry = entries_.erase(entry);
  }
  if (changed) write_locked();
  return restored;
}

void OwedRemovals::carried(const std::string& from, const std::string& to) {
  std::scoped_lock lock(mutex_);
  change_each_locked([&from](const OwedRemoval& removal) { return waits_for(removal, from); },
                     [&](Entry& entry) {
                       auto& after = entry.removal.after;
                       std::erase(after, from);
                       // Keeps a key from being listed twice: "4" and "7", with "4" carried to
                       // "7", becomes just "7".
                       if (!waits_for(entry.removal, to)) after.push_back(to);
                     });
}

// Only removals still waiting gain the key. One with an empty `after` may already be under
// deletion, and a new wait would hold it back again.
void OwedRemovals::taken_over(const Place& place, const std::string& key) {
  std::scoped_lock lock(mutex_);
  change_each_locked(
      [&](const OwedRemoval& removal) {
        // What a creation made there holds the place against the file instead (holds).
        return !removal.made_there && !removal.after.empty() && !waits_for(removal, key) &&
               removal.parent == place.parent && removal.name == place.name;
      },
      [&key](Entry& entry) { entry.removal.after.push_back(key); });
}

void OwedRemovals::stop_showing(const ItemIdentifier& by) {
  std::scoped_lock lock(mutex_);
  change_each_locked([&by](const OwedRemoval& removal) { return removal.by == by; },
                     [](Entry& entry) { entry.removal.by.reset(); });
}

// Without a key, every removal at the place with `made_there` set counts, even one that waits for
// a file.
bool OwedRemovals::holds(const Place& place, const std::optional<std::string>& key) const {
  std::scoped_lock lock(mutex_);
  return std::ranges::any_of(entries_, [&](const auto& owed) {
    const auto& removal = owed.second.removal;
    // The file the deletion waits for, brought back to the place, goes first.
    const bool waits_for_it = key && waits_for(removal, *key);
    return removal.made_there && !waits_for_it && removal.parent == place.parent && removal.name == place.name;
  });
}

std::uint64_t OwedRemovals::highest_key() const {
  std::scoped_lock lock(mutex_);
  std::uint64_t highest = 0;
  for (const auto& [item, entry] : entries_) {
    for (const auto& key : entry.removal.after) {
      // Compared as numbers, so "12" beats "4"; a key that is no number counts as 0, as does an
      // empty list.
      highest = std::max(highest, base::decimal_number<std::uint64_t>(key).value_or(0));
    }
  }
  return highest;
}

std::vector<OwedRemoval> OwedRemovals::all() const {
  std::scoped_lock lock(mutex_);
  std::vector<OwedRemoval> removals;
  for (const auto& [item, entry] : entries_) removals.push_back(entry.removal);
  return removals;
}

std::vector<OwedRemoval> OwedRemovals::due(Clock::time_point now) {
  std::scoped_lock lock(mutex_);
  std::vector<OwedRemoval> due;
  for (auto& [item, entry] : entries_) {
    if (!entry.removal.after.empty() || entry.deleting || entry.due > now || saving_.contains(item)) continue;
    // Marked under the same lock, so that a second call cannot hand out the same deletion. The
    // mark stays until refused clears it or the entry goes.
    entry.deleting = true;
    due.push_back(entry.removal);
  }
  return due;
}

void OwedRemovals::saving(const ItemIdentifier& item) {
  std::scoped_lock lock(mutex_);
  // A count, since saves of one item may overlap: each call here needs its own call to saved.
  ++saving_[item];
}

// True only when the item is owed and its last save has ended, so that its deletion need wait for
// no other save.
bool OwedRemovals::saved(const ItemIdentifier& item, const std::optional<ItemVersion>& made) {
  std::scoped_lock lock(mutex_);
  if (const auto in_flight = saving_.find(item); in_flight != saving_.end() && --in_flight->second == 0) {
    saving_.erase(in_flight);
  }
  const auto found = entries_.find(item);
  if (found == entries_.end()) return false;
  auto& entry = found->second;
  if (made) {
    // The save gave the document a new version; with the old one kept, is_as_replaced would no
    // longer match it once its content differed.
    entry.removal.version = *made;
    write_locked();
  }
  entry.due = Clock::now();
  return !saving_.contains(item);
}

std::vector<ItemIdentifier> OwedRemovals::waiting_for_saves() const {
  std::scoped_lock lock(mutex_);
  std::vector<ItemIdentifier> items;
  for (const auto& [item, count] : saving_) {
    if (entries_.contains(item)) items.push_back(item);
  }
  return items;
}

void OwedRemovals::deleted(const ItemIdentifier& item) {
  std::scoped_lock lock(mutex_);
  if (entries_.erase(item) != 0) write_locked();
}

void OwedRemovals::refused(const ItemIdentifier& item) {
  std::scoped_lock lock(mutex_);
  const auto found = entries_.find(item);
  // The entry may have gone while the deletion was under way, for example through restored_by.
  if (found == entries_.end()) return;
  auto& entry = found->second;
  entry.deleting = false;
  entry.due = Clock::now() + wait_after_failure(first_retry_, entry.attempts);
}

// Skips the same entries as due, apart from the time check; were they to differ, a caller could
// wake for an entry that due will not hand out. The time may already be past, and nothing is
// returned when no entry is ready to be timed.
std::optional<Clock::time_point> OwedRemovals::next_due() const {
  std::scoped_lock lock(mutex_);
  std::optional<Clock::time_point> next;
  for (const auto& [item, entry] : entries_) {
    if (!entry.removal.after.empty() || entry.deleting || saving_.contains(item)) continue;
    if (!next || entry.due < *next) next = entry.due;
  }
  return next;
}

}  // namespace fuse
}  // namespace tq::platform::file_provider

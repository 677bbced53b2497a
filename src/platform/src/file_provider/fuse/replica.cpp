#include "replica.hpp"

#include <algorithm>
#include <cerrno>
#include <unordered_set>
#include <utility>

#include "folder_names.hpp"
#include "kept_times.hpp"
#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider::fuse {

namespace {

bool is_folder_item(const Item& item) { return item.content_type() == folder_content_type(); }

std::vector<std::uint8_t> content_version_of(const std::shared_ptr<const Item>& item) {
  return item ? item->item_version().content_version : std::vector<std::uint8_t>{};
}

// Items listed under a name the kernel cannot be given are left out; their names are the
// provider's fault, so the log says which.
bool is_shown(const ItemIdentifier& identifier, const std::string& name) {
  if (is_representable_name(name)) return true;
  system_log("FuseHost: left out item " + identifier + ", whose name \"" + name + "\" cannot be shown in a folder");
  return false;
}

}  // namespace

bool is_representable_name(std::string_view name) {
  return !name.empty() && name.size() <= longest_name && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string own_name(const Item& item) {
  auto stored = item.stored_filename();
  return is_representable_name(stored) ? stored : item.filename();
}

std::optional<int> name_refusal(std::string_view name) {
  if (name.size() > longest_name) return ENAMETOOLONG;
  if (!is_representable_name(name)) return EINVAL;
  return std::nullopt;
}

Replica::Replica(KeptTimes& kept_times) : kept_times_(kept_times) {
  Node root{.inode = root_inode, .parent = root_inode, .identifier = std::string(root_container_item_identifier),
            .is_folder = true};
  by_identifier_[root.identifier] = root_inode;
  nodes_.emplace(root_inode, std::move(root));
}

Node* Replica::find_locked(Inode inode) {
  const auto found = nodes_.find(inode);
  return found == nodes_.end() ? nullptr : &found->second;
}

const Node* Replica::find_locked(Inode inode) const {
  const auto found = nodes_.find(inode);
  return found == nodes_.end() ? nullptr : &found->second;
}

std::optional<Node> Replica::find(Inode inode) const {
  std::scoped_lock lock(mutex_);
  const auto* node = find_locked(inode);
  if (!node || (node->parent == 0 && node->open_handles == 0)) return std::nullopt;
  return *node;
}

std::optional<Node> Replica::child(Inode folder, std::string_view name) const {
  std::scoped_lock lock(mutex_);
  const auto* found = child_locked(folder, name);
  if (!found) return std::nullopt;
  return *found;
}

const Node* Replica::child_locked(Inode folder, std::string_view name) const {
  for (const auto* names : {&children_, &kept_names_}) {
    const auto in_folder = names->find(folder);
    if (in_folder == names->end()) continue;
    const auto found = in_folder->second.find(name);
    if (found != in_folder->second.end()) return find_locked(found->second);
  }
  return nullptr;
}

bool Replica::shows_own_name_locked(Inode folder, const std::string& name, const ItemIdentifier& identifier) const {
  const auto* other = child_locked(folder, name);
  return other && other->identifier != identifier && other->item && own_name(*other->item) == name;
}

std::string Replica::name_in_locked(Inode folder, const Item& item, const ItemIdentifier& identifier) const {
  // Named with its siblings as a listing names them all, by what the service holds: a name
  // shown here for a while (a replacement's, a kept one) is no name the Drive gave, and numbering
  // against it would number the Drive's names twice.
  std::vector<ItemNames> named;
  if (const auto children = children_.find(folder); children != children_.end()) {
    for (const auto& [name, inode] : children->second) {
      const auto* sibling = find_locked(inode);
      if (sibling->item && sibling->identifier != identifier) {
        named.push_back({sibling->item->stored_filename(), sibling->item->filename()});
      }
    }
  }
  named.push_back({item.stored_filename(), item.filename()});
  return folder_names(named).back();
}

std::optional<Inode> Replica::inode_of(const ItemIdentifier& identifier) const {
  std::scoped_lock lock(mutex_);
  const auto found = by_identifier_.find(identifier);
  if (found == by_identifier_.end()) return std::nullopt;
  return found->second;
}

bool Replica::is_listed(Inode folder) const {
  std::scoped_lock lock(mutex_);
  return listed_.contains(folder);
}

void Replica::vacate(Inode folder) {
  std::scoped_lock lock(mutex_);
  vacated_[folder] = edits_;
}

bool Replica::is_vacated(Inode folder) const {
  std::scoped_lock lock(mutex_);
  return vacated_.contains(folder);
}

std::vector<Entry> Replica::entries(Inode folder) const {
  std::scoped_lock lock(mutex_);
  std::vector<Entry> entries;
  const auto children = children_.find(folder);
  if (children == children_.end()) return entries;
  entries.reserve(children->second.size());
  for (const auto& [name, inode] : children->second) entries.push_back({name, inode, find_locked(inode)->is_folder});
  return entries;
}

std::size_t Replica::child_count(Inode folder) const {
  std::scoped_lock lock(mutex_);
  const auto children = children_.find(folder);
  return children == children_.end() ? 0 : children->second.size();
}

std::vector<Inode> Replica::listed_folders() const {
  std::scoped_lock lock(mutex_);
  std::vector<Inode> folders;
  for (const auto& [inode, listed] : listed_) {
    if (listed && find_locked(inode)->parent != 0) folders.push_back(inode);
  }
  return folders;
}

void Replica::let_go_of_names_locked(Inode folder, const std::vector<std::pair<ItemIdentifier, std::string>>& named,
                                     std::uint64_t read_at, KernelNotices& notices) {
  if (names_unsettled_locked(folder, read_at)) return;
  for (const auto& [identifier, name] : named) {
    const auto known = by_identifier_.find(identifier);
    if (known == by_identifier_.end() || !is_representable_name(name) || edited_since_locked(identifier, read_at)) continue;
    auto& node = *find_locked(known->second);
    if (node.parent != folder || node.name == name || node.name_held || node.place_held) continue;
    // Where a file made here holds the name, the item is left where it is (place_locked).
    const auto* holder = child_locked(folder, name);
    if (holder && holder->holds_its_name()) continue;
    notices.push_back({KernelNotice::Kind::entry, folder, node.name});
    unlink_locked(node);
  }
}

void Replica::unlink_locked(Node& node) {
  if (node.parent == 0) return;
  auto& siblings = children_[node.parent];
  const auto found = siblings.find(node.name);
  if (found != siblings.end() && found->second == node.inode) siblings.erase(found);
  drop_kept_name_locked(node);
  node.parent = 0;
}

void Replica::drop_kept_name_locked(Node& node) {
  const auto kept = std::exchange(node.kept_name, std::nullopt);
  if (!kept) return;
  auto& kept_here = kept_names_[node.parent];
  if (const auto held = kept_here.find(*kept); held != kept_here.end() && held->second == node.inode) kept_here.erase(held);
}

void Replica::link_locked(Node& node, Inode folder, std::string name) {
  node.parent = folder;
  node.name = std::move(name);
  children_[folder][node.name] = node.inode;
}

void Replica::keep_name_locked(Node& node, const std::string& name) {
  const auto& siblings = children_[node.parent];
  if (const auto taken = siblings.find(name); taken != siblings.end() && taken->second != node.inode) return;
  node.kept_name = name;
  kept_names_[node.parent][name] = node.inode;
}

void Replica::detach_locked(Node& node, KernelNotices& notices) {
  if (node.parent != 0) notices.push_back({KernelNotice::Kind::entry, node.parent, node.name});
  unlink_locked(node);
  if (node.is_sent()) by_identifier_.erase(node.identifier);
  const auto children = children_.find(node.inode);
  if (children == children_.end()) return;
  const auto orphans = std::move(children->second);
  children_.erase(children);
  listed_.erase(node.inode);
  vacated_.erase(node.inode);
  for (const auto& [name, inode] : orphans) {
    auto* orphan = find_locked(inode);
    orphan->parent = 0;
    detach_locked(*orphan, notices);
  }
}

// Puts the item under `folder` by its name, as a new node or by moving the node that holds it.
Inode Replica::place_locked(Inode folder, const std::shared_ptr<const Item>& item, KernelNotices& notices,
                            bool keeping_name) {
  const auto identifier = item->item_identifier();
  return place_locked(folder, item, identifier, name_in_locked(folder, *item, identifier), notices, keeping_name);
}

Inode Replica::place_locked(Inode folder, const std::shared_ptr<const Item>& item, const ItemIdentifier& identifier,
                            std::string filename, KernelNotices& notices, bool keeping_name) {
  // A name shown in place of a replaced document's is borrowed: it yields to an item the
  // service itself names so (the replaced document's twin, once the document is gone), and the
  // item shows under the name the provider gives it.
  const auto shown_name = shown_names_.find(identifier);
  const bool shown_as =
      shown_name != shown_names_.end() && !shows_own_name_locked(folder, shown_name->second.name, identifier);
  if (shown_as && !shown_name->second.given) shown_name->second.given = own_name(*item);
  auto name = shown_as ? shown_name->second.name : std::move(filename);
  const auto known = by_identifier_.find(identifier);
  Node* node = known != by_identifier_.end() ? find_locked(known->second) : nullptr;
  if (node && node->name_held && node->parent != 0) name = node->name;
  if (node && node->place_held && node->parent != 0) {
    folder = node->parent;
    name = node->name;
  }
  // A file made here keeps its name until the extension has taken it: the item listed under
  // that name is most often the file's own creation, whose answer has yet to land and will
  // make the file that item. Until then the item is left out; should the service hold another
  // document under that name, the creation's answer names the file apart, and that document
  // takes its place when the folder is listed again (folders_to_list_again). The answer to an
  // edit made here leaves its node where the user put it, as rename() reported it.
  const auto* holder = child_locked(folder, name);
  const bool held_here = holder && holder != node && holder->holds_its_name();
  if (held_here) left_out_.emplace(folder, name);
  if (held_here && !keeping_name && leave_out_locked(node, notices)) return 0;
  if (!node) {
    const Inode inode = next_inode_++;
    node = &nodes_.emplace(inode, Node{.inode = inode, .identifier = identifier, .is_folder = is_folder_item(*item)})
                .first->second;
    by_identifier_[identifier] = inode;
    node->times_set = kept_times_.restore(identifier, content_version_of(item));
  }
  if (node->item && content_version_of(node->item) != content_version_of(item)) {
    notices.push_back({KernelNotice::Kind::contents, node->inode, {}});
    // Bytes not sent yet are still those the times were set on; this is their save's answer.
    if (!node->dirty) {
      drop_times_locked(*node);
      node->written_at.reset();
      node->changed_at.reset();
    }
  }
  node->item = item;
  if (held_here) return node->inode;
  if (node->parent != folder || node->name != name) {
    // The name a program gave the node here stays its second name for as long as it keeps
    // its folder and its name at the service: once someone renames it there, the name is free
    // for a new file, as it is on the service.
    std::optional<std::string> kept;
    if (node->parent == folder && keeping_name) kept = node->name;
    if (node->parent != 0) notices.push_back({KernelNotice::Kind::entry, node->parent, node->name});
    unlink_locked(*node);
    // A name the replica gave another node goes to the item the extension now answers for. A
    // sibling the service holds here takes the name the folder gives it beside the item.
    Node* displaced = nullptr;
    const auto& siblings = children_[folder];
    if (auto taken = siblings.find(name); taken != siblings.end() && taken->second != node->inode) {
      auto* other = find_locked(taken->second);
      if (!other->holds_its_name() && held_in_locked(*other, folder)) {
        notices.push_back({KernelNotice::Kind::entry, folder, other->name});
        unlink_locked(*other);
        displaced = other;
      } else if (!other->holds_its_name()) {
        detach_locked(*other, notices);
      }
    }
    // The kernel holds an entry only for a name something here answers to. A notice for any
    // other name would reach the kernel after the lookup this placing may be answering, and
    // drop the entry just made: the inode, and every page the kernel cached of it, would go
    // with the last close.
    if (child_locked(folder, name)) notices.push_back({KernelNotice::Kind::entry, folder, name});
    link_locked(*node, folder, std::move(name));
    if (kept) keep_name_locked(*node, *kept);
    if (displaced) rename_displaced_locked(*displaced, folder, notices);
  } else if (keeping_name) {
    keep_name_locked(*node, node->name);
  }
  return node->inode;
}

bool Replica::held_in_locked(const Node& node, Inode folder) const {
  const auto parent = node.item ? by_identifier_.find(node.item->parent_item_identifier()) : by_identifier_.end();
  return parent != by_identifier_.end() && parent->second == folder;
}

void Replica::rename_displaced_locked(Node& node, Inode folder, KernelNotices& notices) {
  auto name = name_in_locked(folder, *node.item, node.identifier);
  // Named from what the service holds, the name is free unless the replica holds something
  // older there: the node leaves the tree until the folder's next listing, as before.
  if (children_[folder].contains(name)) return detach_locked(node, notices);
  if (child_locked(folder, name)) notices.push_back({KernelNotice::Kind::entry, folder, name});
  link_locked(node, folder, std::move(name));
}

bool Replica::leave_out_locked(Node* node, KernelNotices& notices) {
  if (!node) return true;
  // A known item leaves the place the service no longer gives it, or a new file made there
  // would be taken for it and sent as its next version. One the user still holds something
  // of here stays where it is, for that to reach it.
  if (!holds_nothing_here_locked(*node)) return false;
  detach_locked(*node, notices);
  return true;
}

bool Replica::holds_nothing_here_locked(const Node& node) const {
  if (!node.is_sent() || node.dirty || node.open_handles > 0 || node.name_held || node.place_held) return false;
  const auto children = children_.find(node.inode);
  if (children == children_.end()) return true;
  return std::ranges::all_of(children->second,
                             [&](const auto& child) { return holds_nothing_here_locked(*find_locked(child.second)); });
}

std::vector<Inode> Replica::folders_to_list_again() {
  std::scoped_lock lock(mutex_);
  std::set<Inode> folders;
  std::erase_if(left_out_, [&](const std::pair<Inode, std::string>& place) {
    const auto* holder = child_locked(place.first, place.second);
    if (holder && holder->holds_its_name()) return false;
    if (find_locked(place.first)) folders.insert(place.first);
    return true;
  });
  return {folders.begin(), folders.end()};
}

std::uint64_t Replica::edit_mark() const {
  std::scoped_lock lock(mutex_);
  return edits_;
}

void Replica::stamp_edit_locked(Node& node) { node.edited_at = ++edits_; }

std::vector<Node*> Replica::touched_folders_locked(Inode from, Inode to) {
  std::vector<Node*> folders;
  for (const auto folder : from == to ? std::vector{from} : std::vector{from, to}) {
    if (auto* node = find_locked(folder)) folders.push_back(node);
  }
  return folders;
}

void Replica::editing(Inode from, Inode to) {
  std::scoped_lock lock(mutex_);
  for (auto* folder : touched_folders_locked(from, to)) ++folder->child_edits_in_flight;
}

void Replica::edit_answered(Inode from, Inode to) {
  std::scoped_lock lock(mutex_);
  const auto answered_at = ++edits_;
  for (auto* folder : touched_folders_locked(from, to)) {
    if (folder->child_edits_in_flight == 0) continue;
    --folder->child_edits_in_flight;
    folder->child_edited_at = answered_at;
  }
}

void Replica::drop_times_locked(Node& node) {
  if (!std::exchange(node.times_set, std::nullopt)) return;
  if (node.is_sent()) kept_times_.forget(node.identifier);
}

bool Replica::edited_since_locked(const ItemIdentifier& identifier, std::uint64_t read_at) const {
  if (const auto removed = removed_at_.find(identifier); removed != removed_at_.end() && removed->second > read_at) {
    return true;
  }
  const auto known = by_identifier_.find(identifier);
  return known != by_identifier_.end() && find_locked(known->second)->edited_at > read_at;
}

bool Replica::names_unsettled_locked(Inode folder, std::uint64_t read_at) const {
  const auto* node = find_locked(folder);
  return node && (node->child_edits_in_flight > 0 || node->child_edited_at > read_at);
}

bool Replica::kept_in_place_locked(const std::shared_ptr<const Item>& item, std::uint64_t read_at,
                                   KernelNotices& notices) {
  const auto known = by_identifier_.find(item->item_identifier());
  if (known == by_identifier_.end()) return false;
  auto& node = *find_locked(known->second);
  const auto told_folder = by_identifier_.find(item->parent_item_identifier());
  const bool told_unsettled = told_folder != by_identifier_.end() && names_unsettled_locked(told_folder->second, read_at);
  if (node.parent == 0 || (!names_unsettled_locked(node.parent, read_at) && !told_unsettled)) return false;
  // Told under another name or in another folder than the node last took, it is asked for again
  // once the names settle; taken meanwhile, the node would hold that name as its own since.
  if (moved_at_service(node, *item)) {
    stale_.insert(node.identifier);
  } else {
    place_locked(node.parent, item, node.identifier, node.name, notices);
  }
  return true;
}

KernelNotices Replica::replace_children(Inode folder, const Items& items, std::uint64_t read_at) {
  std::scoped_lock lock(mutex_);
  KernelNotices notices;
  if (!find_locked(folder)) return notices;
  // A folder may hold thousands of items, and the getters build their answers afresh (a name
  // is precomposed on every call): each item is asked once. A hidden item is not the folder's,
  // and takes no name from the others.
  std::vector<std::shared_ptr<const Item>> shown;
  std::vector<std::pair<ItemIdentifier, std::string>> named;
  std::vector<ItemNames> names;
  for (const auto& item : items) {
    if (!item || hidden_.contains(item->item_identifier())) continue;
    shown.push_back(item);
    named.emplace_back(item->item_identifier(), std::string());
    names.push_back({item->stored_filename(), item->filename()});
  }
  auto shown_names = folder_names(names);
  for (std::size_t i = 0; i < named.size(); ++i) named[i].second = std::move(shown_names[i]);
  let_go_of_names_locked(folder, named, read_at, notices);
  std::unordered_set<Inode> listed;
  listed.reserve(shown.size());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    auto& [identifier, name] = named[i];
    if (!is_shown(identifier, name) || edited_since_locked(identifier, read_at)) continue;
    if (kept_in_place_locked(shown[i], read_at, notices)) {
      listed.insert(by_identifier_.at(identifier));
      continue;
    }
    listed.insert(place_locked(folder, shown[i], identifier, std::move(name), notices));
  }
  std::vector<Inode> gone;
  // Where a move or rename made here is on its way, a child missing from the listing may be one
  // the listing tells under a name of the way.
  const bool unsettled = names_unsettled_locked(folder, read_at);
  for (const auto& [name, inode] : children_[folder]) {
    const auto* child = find_locked(inode);
    if (!unsettled && !listed.contains(inode) && child->is_sent() && child->edited_at <= read_at &&
        !child->place_held) {
      gone.push_back(inode);
    }
  }
  for (const auto inode : gone) detach_locked(*find_locked(inode), notices);
  listed_[folder] = true;
  if (const auto vacated = vacated_.find(folder); vacated != vacated_.end() && vacated->second <= read_at) {
    vacated_.erase(vacated);
  }
  return notices;
}

KernelNotices Replica::apply(const ChangeBatch& changes, std::uint64_t read_at) {
  std::scoped_lock lock(mutex_);
  KernelNotices notices;
  apply_locked(changes, read_at, notices);
  return notices;
}

void Replica::apply_locked(const ChangeBatch& changes, std::uint64_t read_at, KernelNotices& notices) {
  for (const auto& identifier : changes.deleted) {
    const auto known = by_identifier_.find(identifier);
    if (known == by_identifier_.end() || known->second == root_inode) continue;
    if (edited_since_locked(identifier, read_at)) {
      // The deletion may be newer than the edit, and no later batch tells it again.
      stale_.insert(identifier);
      continue;
    }
    auto& node = *find_locked(known->second);
    drop_times_locked(node);
    detach_locked(node, notices);
  }
  // A batch may name a folder after the items in it, so items wait until their folder is known.
  std::vector<std::shared_ptr<const Item>> waiting;
  for (const auto& item : changes.updated) {
    if (!item) continue;
    const auto identifier = item->item_identifier();
    if (!shown_locked(identifier, own_name(*item))) continue;
    if (edited_since_locked(identifier, read_at)) {
      note_stale_locked(identifier, *item);
    } else if (!kept_in_place_locked(item, read_at, notices)) {
      waiting.push_back(item);
    }
  }
  for (bool progress = true; progress && !waiting.empty();) {
    progress = false;
    std::erase_if(waiting, [&](const std::shared_ptr<const Item>& item) {
      const auto folder = batch_folder_locked(*item);
      if (!folder) return false;
      place_locked(*folder, item, notices);
      progress = true;
      return true;
    });
  }
  // What moved into a folder the replica has not listed leaves the listed tree; it is found
  // again when that folder is listed.
  for (const auto& item : waiting) {
    const auto known = by_identifier_.find(item->item_identifier());
    if (known != by_identifier_.end() && known->second != root_inode) detach_locked(*find_locked(known->second), notices);
  }
}

std::optional<Inode> Replica::batch_folder_locked(const Item& item) const {
  // A node held where the user moved it stays there, wherever the service still has the item:
  // most often where its creation landed, a folder this mount may never have listed.
  if (const auto known = by_identifier_.find(item.item_identifier()); known != by_identifier_.end()) {
    const auto* node = find_locked(known->second);
    if (node->place_held && node->parent != 0) return node->parent;
  }
  const auto parent = by_identifier_.find(item.parent_item_identifier());
  if (parent == by_identifier_.end() || !listed_.contains(parent->second)) return std::nullopt;
  return parent->second;
}

void Replica::note_stale_locked(const ItemIdentifier& identifier, const Item& told) {
  // What the service still tells of an item removed here stays out.
  const auto known = by_identifier_.find(identifier);
  if (known == by_identifier_.end()) return;
  const auto& node = *find_locked(known->second);
  if (content_version_of(node.item) == told.item_version().content_version && !moved_at_service(node, told)) return;
  stale_.insert(identifier);
}

bool Replica::moved_at_service(const Node& node, const Item& told) {
  return !node.item || node.item->stored_filename() != told.stored_filename() ||
         node.item->parent_item_identifier() != told.parent_item_identifier();
}

KernelNotices Replica::take_fresh(const ChangeBatch& fresh, std::uint64_t read_at) {
  std::scoped_lock lock(mutex_);
  KernelNotices notices;
  // Deletions, and the names and places the service gave items since the node last took them,
  // are taken as a batch takes them; so is an item an edit here changed meanwhile, which is
  // left for the next pass.
  ChangeBatch moved_or_gone{.updated = {}, .deleted = fresh.deleted, .anchor = {}};
  for (const auto& item : fresh.updated) {
    const auto identifier = item->item_identifier();
    if (hidden_.contains(identifier)) continue;
    const auto known = by_identifier_.find(identifier);
    // An item whose node left the tree meanwhile, as another item took its name (a twin the
    // service names so since), is placed where the service has it, as a batch places a new one.
    if (known == by_identifier_.end()) {
      moved_or_gone.updated.push_back(item);
      continue;
    }
    const auto& node = *find_locked(known->second);
    if (edited_since_locked(identifier, read_at) || moved_at_service(node, *item)) {
      moved_or_gone.updated.push_back(item);
    } else if (node.parent != 0) {
      // Where the service holds the item where the node last took it, the node keeps the name
      // and place the edits here gave it, some of which may still be on their way (a name kept
      // while the provider names the item apart).
      place_locked(node.parent, item, identifier, node.name, notices);
    }
  }
  apply_locked(moved_or_gone, read_at, notices);
  return notices;
}

void Replica::keep_stale(const ItemIdentifier& identifier) {
  std::scoped_lock lock(mutex_);
  stale_.insert(identifier);
}

std::vector<ItemIdentifier> Replica::take_stale() {
  std::scoped_lock lock(mutex_);
  std::vector<ItemIdentifier> stale(stale_.begin(), stale_.end());
  stale_.clear();
  return stale;
}

void Replica::hide(const ItemIdentifier& identifier) {
  std::scoped_lock lock(mutex_);
  hidden_.insert(identifier);
}

KernelNotices Replica::unlist(const ItemIdentifier& identifier) {
  std::scoped_lock lock(mutex_);
  hidden_.insert(identifier);
  KernelNotices notices;
  const auto known = by_identifier_.find(identifier);
  if (known != by_identifier_.end() && known->second != root_inode) detach_locked(*find_locked(known->second), notices);
  return notices;
}

KernelNotices Replica::show_as(const ItemIdentifier& identifier, std::string name) {
  std::scoped_lock lock(mutex_);
  auto& shown = shown_names_.insert_or_assign(identifier, ShownName{std::move(name), std::nullopt}).first->second;
  KernelNotices notices;
  // A node that shows the item already takes the name now, not at the item's next change.
  if (const auto known = by_identifier_.find(identifier); known != by_identifier_.end()) {
    const auto* node = find_locked(known->second);
    if (node && node->item) shown.given = own_name(*node->item);
    if (node && node->parent != 0 && node->item) place_locked(node->parent, node->item, notices);
  }
  return notices;
}

KernelNotices Replica::drop_shown_name(const ItemIdentifier& identifier) {
  std::scoped_lock lock(mutex_);
  KernelNotices notices;
  const auto shown = shown_names_.extract(identifier);
  const auto known = by_identifier_.find(identifier);
  if (shown.empty() || known == by_identifier_.end()) return notices;
  auto& node = *find_locked(known->second);
  // What was read while the replaced document was still there may name this one apart from
  // it: older than the deletion just made, it must not rename the item now.
  stamp_edit_locked(node);
  if (!node.item) return notices;
  const auto& [name, given] = shown.mapped();
  const auto filename = own_name(*node.item);
  if (filename != name && filename != given.value_or(name)) place_under_own_name_locked(node, node.item, notices);
  return notices;
}

KernelNotices Replica::show_under_own_name(const std::shared_ptr<const Item>& item) {
  std::scoped_lock lock(mutex_);
  KernelNotices notices;
  const auto identifier = item->item_identifier();
  shown_names_.erase(identifier);
  if (const auto known = by_identifier_.find(identifier); known != by_identifier_.end()) {
    place_under_own_name_locked(*find_locked(known->second), item, notices);
  }
  return notices;
}

void Replica::place_under_own_name_locked(Node& node, const std::shared_ptr<const Item>& item,
                                          KernelNotices& notices) {
  const auto parent = by_identifier_.find(item->parent_item_identifier());
  if (node.parent == 0 || parent == by_identifier_.end()) return;
  drop_kept_name_locked(node);
  place_locked(parent->second, item, notices);
}

KernelNotices Replica::show_again(const ItemIdentifier& identifier, const std::shared_ptr<const Item>& item) {
  std::scoped_lock lock(mutex_);
  hidden_.erase(identifier);
  KernelNotices notices;
  if (!item || !shown_locked(identifier, own_name(*item))) return notices;
  const auto parent = by_identifier_.find(item->parent_item_identifier());
  if (parent != by_identifier_.end() && listed_.contains(parent->second)) {
    place_locked(parent->second, item, notices);
  }
  return notices;
}

bool Replica::shown_locked(const ItemIdentifier& identifier, const std::string& name) const {
  return is_shown(identifier, name) && !hidden_.contains(identifier);
}

Inode Replica::add_local(Inode folder, std::string name, bool is_folder, Date now) {
  std::scoped_lock lock(mutex_);
  const Inode inode = next_inode_++;
  // Making a file is its first write: its times stay those of the making until the next one,
  // also once the service dates the document it becomes.
  auto& node = nodes_.emplace(inode, Node{.inode = inode,
                                          .is_folder = is_folder,
                                          .dirty = !is_folder,
                                          .created_here = now,
                                          .written_at = is_folder ? std::nullopt : std::optional(now)})
                   .first->second;
  link_locked(node, folder, std::move(name));
  if (is_folder) listed_[inode] = true;
  return inode;
}

KernelNotices Replica::take_item(Inode inode, std::shared_ptr<const Item> item) {
  std::scoped_lock lock(mutex_);
  KernelNotices notices;
  if (auto* node = find_locked(inode)) take_item_locked(*node, std::move(item), notices);
  return notices;
}

Replica::Landed Replica::take_created(Inode inode, std::shared_ptr<const Item> item, Inode sent_folder,
                                      std::string_view sent_name) {
  std::scoped_lock lock(mutex_);
  Landed landed;
  auto* node = find_locked(inode);
  if (!node || node->parent == 0) {
    // Deleted here as soon as it exists: what the service lists of it meanwhile stays out.
    removed_at_[item->item_identifier()] = ++edits_;
    landed.landing = Landing::removed_since;
    return landed;
  }
  if (node->parent == sent_folder && node->name == sent_name) {
    take_item_locked(*node, std::move(item), landed.notices);
    return landed;
  }
  landed.landing = Landing::moved_since;
  adopt_identifier_locked(*node, item->item_identifier(), landed.notices);
  node->local_only = false;
  node->place_held = true;
  node->item = std::move(item);
  stamp_edit_locked(*node);
  return landed;
}

void Replica::forget_item(Inode inode) {
  std::scoped_lock lock(mutex_);
  auto* node = find_locked(inode);
  if (!node || !node->is_sent()) return;
  by_identifier_.erase(node->identifier);
  hidden_.insert(node->identifier);
  node->identifier.clear();
  node->item.reset();
  node->local_version.reset();
  stamp_edit_locked(*node);
}

void Replica::adopt_identifier_locked(Node& node, const ItemIdentifier& identifier, KernelNotices& notices) {
  if (node.identifier == identifier) return;
  if (node.is_sent()) by_identifier_.erase(node.identifier);
  // The provider answered with an item another node holds (it took a new folder for one it
  // has under a name it treats as the same): this node, which the kernel just got, holds it
  // from now on; it and its folder are listed afresh, for the children and the name the
  // provider shows.
  if (const auto held = by_identifier_.find(identifier); held != by_identifier_.end()) {
    detach_locked(*find_locked(held->second), notices);
    listed_.erase(node.inode);
    listed_.erase(node.parent);
  }
  node.identifier = identifier;
  by_identifier_[identifier] = node.inode;
}

void Replica::take_item_locked(Node& node, std::shared_ptr<const Item> item, KernelNotices& notices) {
  adopt_identifier_locked(node, item->item_identifier(), notices);
  node.local_only = false;
  stamp_edit_locked(node);
  const auto parent = by_identifier_.find(item->parent_item_identifier());
  if (parent == by_identifier_.end() || !is_representable_name(own_name(*item))) {
    node.item = std::move(item);
    return;
  }
  place_locked(parent->second, item, notices, /*keeping_name=*/true);
}

std::uint64_t Replica::opened(Inode inode, bool changing) {
  std::scoped_lock lock(mutex_);
  auto* node = find_locked(inode);
  if (!node) return 0;
  ++node->open_handles;
  if (changing) ++node->changing_writers;
  return node->overtaken_saves;
}

bool Replica::closed(Inode inode, bool changing) {
  std::scoped_lock lock(mutex_);
  auto* node = find_locked(inode);
  if (!node) return false;
  --node->open_handles;
  if (changing) --node->changing_writers;
  return node->parent == 0 && node->open_handles == 0;
}

void Replica::started_changing(Inode inode) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) ++node->changing_writers;
}

void Replica::stopped_changing(Inode inode) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) --node->changing_writers;
}

void Replica::count_overtaken_save(Inode inode) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) ++node->overtaken_saves;
}

void Replica::set_times(Inode inode, FileTimes times, Date now) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) {
    node->times_set = times;
    node->changed_at = now;
  }
}

void Replica::set_local_only(Inode inode, bool local_only) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) node->local_only = local_only;
}

void Replica::mark_refused(Inode inode) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode); node && !node->is_sent()) node->refused = true;
}

void Replica::hold_name(Inode inode, bool held) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) node->name_held = held;
}

void Replica::hold_place(Inode inode, bool held) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) node->place_held = held;
}

std::optional<Node> Replica::held_under(Inode folder, std::string_view name) const {
  std::scoped_lock lock(mutex_);
  const auto children = children_.find(folder);
  if (children == children_.end()) return std::nullopt;
  for (const auto& [shown, inode] : children->second) {
    const auto* node = find_locked(inode);
    if (node->name_held && node->item && own_name(*node->item) == name) return *node;
  }
  return std::nullopt;
}

bool Replica::hand_over(Inode from, Inode to) {
  std::scoped_lock lock(mutex_);
  auto* held = find_locked(from);
  auto* made = find_locked(to);
  if (!held || !made || held->parent == 0 || !held->name_held || !held->is_sent() || held->dirty ||
      !held->has_current_copy() || made->is_sent()) {
    return false;
  }
  by_identifier_[held->identifier] = to;
  made->identifier = std::exchange(held->identifier, {});
  made->item = std::exchange(held->item, nullptr);
  held->name_held = false;
  held->local_only = true;
  stamp_edit_locked(*held);
  stamp_edit_locked(*made);
  return true;
}

bool Replica::take_place_of(Inode by, Inode replaced) {
  std::scoped_lock lock(mutex_);
  auto* made = find_locked(by);
  auto* old = find_locked(replaced);
  if (!made || !old || made->parent == 0 || old->parent == 0 || made->is_sent() || made->is_folder ||
      !old->is_sent() || old->is_folder || old->name_held) {
    return false;
  }
  // The times were set on the bytes this save replaces.
  drop_times_locked(*old);
  const auto folder = old->parent;
  auto name = old->name;
  unlink_locked(*old);
  by_identifier_[old->identifier] = by;
  made->identifier = std::exchange(old->identifier, {});
  made->item = std::exchange(old->item, nullptr);
  made->local_only = false;
  unlink_locked(*made);
  link_locked(*made, folder, std::move(name));
  stamp_edit_locked(*made);
  return true;
}

void Replica::move_local(Inode inode, Inode folder, std::string name) {
  std::scoped_lock lock(mutex_);
  auto* node = find_locked(inode);
  if (!node) return;
  shown_names_.erase(node->identifier);
  unlink_locked(*node);
  link_locked(*node, folder, std::move(name));
  stamp_edit_locked(*node);
}

std::optional<Node> Replica::detach(Inode inode) {
  std::scoped_lock lock(mutex_);
  KernelNotices ignored;
  auto* node = find_locked(inode);
  if (!node || inode == root_inode) return std::nullopt;
  auto before = *node;
  if (node->is_sent()) removed_at_[node->identifier] = ++edits_;
  node->removed_here = true;
  drop_times_locked(*node);
  detach_locked(*node, ignored);
  return before;
}

void Replica::set_local_copy(Inode inode, std::vector<std::uint8_t> content_version) {
  std::scoped_lock lock(mutex_);
  if (auto* node = find_locked(inode)) node->local_version = std::move(content_version);
}

void Replica::mark_dirty(Inode inode, std::optional<Date> written) {
  std::scoped_lock lock(mutex_);
  auto* node = find_locked(inode);
  if (!node) return;
  node->dirty = true;
  node->refused = false;
  ++node->writes;
  if (!written) return;
  node->written_at = node->changed_at = written;
  drop_times_locked(*node);
}

bool Replica::mark_clean(Inode inode, std::uint64_t writes, std::optional<std::vector<std::uint8_t>> content_version) {
  std::scoped_lock lock(mutex_);
  auto* node = find_locked(inode);
  if (!node || node->writes != writes) return false;
  node->dirty = false;
  // Without a version, the item holds someone else's bytes, which the times were not set on.
  if (!content_version) drop_times_locked(*node);
  node->local_version = std::move(content_version);
  return true;
}

bool Replica::drop_local_copy(Inode inode) {
  std::scoped_lock lock(mutex_);
  auto* node = find_locked(inode);
  if (!node) return true;
  if (node->dirty || node->local_only) return false;
  node->local_version.reset();
  return true;
}

}  // namespace tq::platform::file_provider::fuse

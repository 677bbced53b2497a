#include "support/scenario_model.hpp"

#include <algorithm>

#include "support/scenario_steps.hpp"
#include "tq/base/sha256.hpp"

namespace zarvel::drive::testing {
namespace {

std::string client_of(const std::string& path) { return path.substr(0, path.find('/')); }

}  // namespace

ScenarioModel::ScenarioModel() {
  for (const auto& document : first_documents()) files_[document.path] = {.bytes = document.bytes, .id = document.id};
  folders_.insert(first_folders().begin(), first_folders().end());
}

void ScenarioModel::wrote(const std::string& path, std::string bytes) {
  touched(path);
  cut_.erase(path);
  if (arrives_beside_a_kept_document(path)) {
    // The kept document takes the name back and the new file shows beside it, numbered.
    survivors_.push_back({path, std::move(bytes), "a new file under the name of a document a colleague's version kept"});
    return tangle(path);
  }
  auto& file = files_[path];
  if (file.state == FileState::contested || file.state == FileState::tangled) return tangle(path);
  if (const auto held = held_.find(path); held != held_.end()) held->second.contents.push_back(bytes);
  file.bytes = std::move(bytes);
  file.written = true;
}

void ScenarioModel::renamed(const std::string& from, const std::string& to) {
  touched(from);
  touched(to);
  cut_.erase(from);
  const bool beside_a_kept_document = arrives_beside_a_kept_document(to);
  if (const auto found = files_.find(from); found != files_.end() && unremovable(found->second)) {
    // Refused: the document shows at `from` again, and the user's bytes stay under `to` or are
    // kept aside.
    coming_back_.insert(from);
    kept_unsent_.insert(to);
    return tangle(to);
  }
  auto moved = files_.extract(from);
  if (moved.empty()) return tangle(to);
  auto file = std::move(moved.mapped());
  // Across clients the host copies the document; the first one goes once the copy lands, and
  // shows again if the service refuses the copy for good.
  if (client_of(from) != client_of(to)) {
    left(file);
    file.id.reset();
    file.took_over.insert(from);
  }
  // A file renamed over a document whose save met a colleague's version is that document's next
  // save: it lands over the colleague's version the folder showed, or meets it and is set aside.
  const auto replaced = files_.find(to);
  if (replaced != files_.end()) {
    // What was there waits for this file now, and so does what that one was itself to replace.
    file.took_over.insert(to);
    file.took_over.insert(replaced->second.took_over.begin(), replaced->second.took_over.end());
    left(replaced->second);
  }
  if (replaced != files_.end() && replaced->second.state != FileState::agreed) {
    file.state = FileState::tangled;
    file.id.reset();
  }
  if (file.state == FileState::contested) file.state = FileState::tangled;
  if (file.state == FileState::tangled) unsettled_folders_.insert(folder_of(to));
  files_.insert_or_assign(to, std::move(file));
  if (beside_a_kept_document) tangle(to);
}

void ScenarioModel::renamed_folder(const std::string& from, const std::string& to) {
  std::vector<std::string> below;
  for (const auto& [path, file] : files_) {
    if (path.starts_with(from + "/")) below.push_back(path);
  }
  folders_.erase(from);
  folders_.insert(to);
  // The documents stay what they were, in the folder under its new name.
  for (const auto& path : below) {
    const auto moved_to = to + path.substr(from.size());
    touched(path);
    touched(moved_to);
    auto moved = files_.extract(path);
    files_.insert_or_assign(moved_to, std::move(moved.mapped()));
  }
}

void ScenarioModel::unlinked(const std::string& path) {
  touched(path);
  cut_.erase(path);
  const auto removed = files_.find(path);
  if (removed != files_.end() && unremovable(removed->second)) {
    coming_back_.insert(path);
    return;
  }
  if (removed != files_.end()) left(removed->second);
  files_.erase(path);
}

void ScenarioModel::made_folder(const std::string& path) { folders_.insert(path); }
void ScenarioModel::removed_folder(const std::string& path) { folders_.erase(path); }

void ScenarioModel::refused(const std::string& path, std::string bytes, Refusal refusal) {
  touched(path);
  if (refusal == Refusal::awaited) awaited_refusals_[path] = bytes;
  kept_aside_.push_back(std::move(bytes));
  auto& file = files_[path];
  file.state = FileState::refused;
  restored_.insert(file.took_over.begin(), file.took_over.end());
  file.took_over.clear();
}

void ScenarioModel::tangle(const std::string& path) {
  files_[path].state = FileState::tangled;
  files_[path].id.reset();
  unsettled_folders_.insert(folder_of(path));
}

void ScenarioModel::held_open(const std::string& path) {
  const auto found = files_.find(path);
  held_.try_emplace(path, Held{found == files_.end() ? std::nullopt : std::optional(found->second), {}});
}

void ScenarioModel::released(const std::string& path) { held_.erase(path); }

void ScenarioModel::cut(const std::string& path) {
  auto held = held_.extract(path);
  if (held.empty()) return;
  cut_.insert(path);
  for (auto& bytes : held.mapped().contents) {
    // A truncation's few bytes may be anyone's.
    if (bytes.size() >= 8) never_closed_.push_back(std::move(bytes));
  }
  const auto now = files_.find(path);
  if (now == files_.end() || now->second.state == FileState::tangled) return;
  // A file never closed is not the user's yet: whether its name shows until it is, the model
  // leaves open.
  const auto& before = held.mapped().before;
  if (!before || before->state != FileState::agreed) return tangle(path);
  now->second = *before;
}

void ScenarioModel::replica_emptied() {
  for (auto& [path, file] : files_) {
    if (file.written || file.state != FileState::agreed) tangle(path);
  }
  // A removal never sent leaves its document to show again wherever it was.
  unsettled_folders_.insert(folders_.begin(), folders_.end());
  kept_aside_.clear();
  awaited_refusals_.clear();
}

void ScenarioModel::refused_removal(const std::string& path, const std::string& id, const std::string& sha256) {
  const auto found = files_.find(path);
  const bool landed = found != files_.end() && found->second.id == id && found->second.state == FileState::agreed &&
                      tq::base::sha256_hex(found->second.bytes) == sha256;
  if (!landed) return tangle(path);
  unremovable_.insert(id);
}

void ScenarioModel::colleague_created(const std::string& path, const std::string& id, std::string bytes) {
  if (!files_.contains(path)) {
    files_[path] = {.bytes = std::move(bytes), .id = id};
    return;
  }
  // Two documents under one name: one of them shows numbered.
  survivors_.push_back({path, std::move(bytes), "a colleague's new document under a name the user has", id});
  tangle(path);
}

void ScenarioModel::colleague_moved_folder(const std::string& from, const std::optional<std::string>& to) {
  std::vector<std::string> below;
  for (const auto& [path, file] : files_) {
    if (path.starts_with(from + "/")) below.push_back(path);
  }
  for (const auto& path : below) {
    tangle(path);
    if (to) tangle(*to + path.substr(from.size()));
  }
  std::erase_if(folders_, [&](const std::string& folder) { return folder == from || folder.starts_with(from + "/"); });
  if (to) folders_.insert(*to);
}

void ScenarioModel::rewrote(const std::string& path) {
  touched(path);
  tangle(path);
}

void ScenarioModel::colleague_version(const std::string& path, const std::string& id, const std::string& sha256,
                                      std::string bytes) {
  replaced_by_a_colleague(id, sha256);
  const auto met = meeting(path, id, sha256);
  if (met == Meeting::other && files_[path].took_over.contains(path)) kept_newer_[id] = path;
  if (met == Meeting::removed) {
    // The removal, owed, must not take the colleague's newer version with it.
    files_[path] = {.bytes = std::move(bytes), .id = id};
    unsettled_folders_.insert(folder_of(path));
    return;
  }
  if (met == Meeting::landed) {
    auto& file = files_[path];
    file = {.bytes = std::move(bytes), .id = id, .written = file.written};
    return;
  }
  if (met == Meeting::unsent && files_[path].state == FileState::agreed) {
    return contest(path, {{.path = path,
                           .bytes = files_[path].bytes,
                           .why = "the user's save that a colleague's version met",
                           .save_of = id},
                          {path, bytes, "the colleague's version that met a save not yet sent", id}});
  }
  if (met == Meeting::elsewhere) tangle(*path_of(id));
  survivors_.push_back({path, std::move(bytes), "the colleague's version of a document the user changed", id});
  tangle(path);
}

void ScenarioModel::colleague_moved(const std::string& path, const std::string& id, const std::string& sha256,
                                    const std::string& to) {
  // The colleague's own bytes go with their document, and so do the user's saves of it.
  for (auto& survivor : survivors_) {
    if (survivor.colleague_document == id || survivor.save_of == id) survivor.path = to;
  }
  if (const auto kept = kept_newer_.find(id); kept != kept_newer_.end()) kept->second = to;
  const auto met = meeting(path, id, sha256);
  if (met == Meeting::landed && !files_.contains(to)) {
    auto moved = files_.extract(path);
    files_.insert_or_assign(to, std::move(moved.mapped()));
    return;
  }
  if (met == Meeting::landed) files_.erase(path);
  // The user's file follows the document it is a save of.
  if (met == Meeting::unsent) {
    survivors_.push_back(
        {.path = to, .bytes = files_[path].bytes, .why = "the user's save of a document a colleague moved", .save_of = id});
  }
  if (met == Meeting::unsent || met == Meeting::other) tangle(path);
  if (met == Meeting::elsewhere) tangle(*path_of(id));
  tangle(to);
}

void ScenarioModel::colleague_trashed(const std::string& path, const std::string& id, const std::string& sha256) {
  // What the document held goes to the trash with it.
  replaced_by_a_colleague(id, sha256);
  kept_newer_.erase(id);
  switch (meeting(path, id, sha256)) {
    case Meeting::removed: return;
    case Meeting::landed: files_.erase(path); return;
    case Meeting::elsewhere: tangle(*path_of(id)); return;
    case Meeting::unsent:
      survivors_.push_back({path, files_[path].bytes, "the user's save of a document a colleague trashed"});
      tangle(path);
      return;
    case Meeting::other:
      // A new file refused for good under the name never was the document: it shows there
      // until the next mount, whatever becomes of the document.
      if (files_[path].state == FileState::refused && !files_[path].id) return;
      tangle(path);
      return;
  }
}

void ScenarioModel::found_on_the_service(const std::string& path, const std::string& id, const std::string& sha256) {
  if (path_of(id)) return;
  if (const auto gone = left_.find(id); gone != left_.end() && gone->second == sha256) return;
  ExpectedFile* holder = nullptr;
  for (auto& [user_path, file] : files_) {
    // A document left in another client (the one a move there copied, say) is not the user's
    // file here, whose bytes it holds until it goes.
    if (client_of(user_path) != client_of(path)) continue;
    if (file.state != FileState::agreed || tq::base::sha256_hex(file.bytes) != sha256) continue;
    // Short bytes (a truncation's) may be two files' at once.
    if (holder != nullptr || file.bytes.size() < 8) return;
    holder = &file;
  }
  if (holder != nullptr && !holder->id) holder->id = id;
}

ScenarioModel::Meeting ScenarioModel::meeting(const std::string& path, const std::string& id,
                                              const std::string& sha256) const {
  const auto found = files_.find(path);
  if (found == files_.end()) return path_of(id) ? Meeting::elsewhere : Meeting::removed;
  const auto& file = found->second;
  if (file.id && file.id != id) return path_of(id) ? Meeting::elsewhere : Meeting::other;
  if (file.state != FileState::agreed) return Meeting::other;
  if (tq::base::sha256_hex(file.bytes) == sha256) return Meeting::landed;
  return file.id ? Meeting::unsent : Meeting::other;
}

std::optional<std::string> ScenarioModel::path_of(const std::string& id) const {
  for (const auto& [path, file] : files_) {
    if (file.id == id) return path;
  }
  return std::nullopt;
}

std::optional<std::string> ScenarioModel::bytes_of(const std::string& path) const {
  const auto found = files_.find(path);
  if (found == files_.end() || found->second.state != FileState::agreed) return std::nullopt;
  return found->second.bytes;
}

bool ScenarioModel::arrives_beside_a_kept_document(const std::string& path) const {
  return !files_.contains(path) &&
         std::ranges::any_of(kept_newer_, [&](const auto& kept) { return kept.second == path; });
}

bool ScenarioModel::unsettled_folder(const std::string& folder) const { return unsettled_folders_.contains(folder); }

bool ScenarioModel::keeps_unclosed(const std::string& name) const {
  return std::ranges::any_of(cut_, [&](const std::string& path) { return name_of(path) == name; });
}

bool ScenarioModel::unremovable(const ExpectedFile& file) const {
  return file.id && unremovable_.contains(*file.id) && file.state == FileState::agreed;
}

void ScenarioModel::touched(const std::string& path) {
  std::erase_if(survivors_, [&](const Survivor& survivor) { return survivor.path == path; });
  kept_unsent_.erase(path);
  if (coming_back_.erase(path) > 0) tangle(path);
  if (const auto awaited = awaited_refusals_.find(path); awaited != awaited_refusals_.end()) {
    if (const auto kept = std::ranges::find(kept_aside_, awaited->second); kept != kept_aside_.end()) {
      kept_aside_.erase(kept);
    }
    awaited_refusals_.erase(awaited);
  }
}

void ScenarioModel::replaced_by_a_colleague(const std::string& id, const std::string& sha256) {
  std::erase_if(survivors_, [&](const Survivor& survivor) {
    return survivor.colleague_document == id || tq::base::sha256_hex(survivor.bytes) == sha256;
  });
}

void ScenarioModel::left(const ExpectedFile& file) {
  if (file.id) left_[*file.id] = tq::base::sha256_hex(file.bytes);
}

void ScenarioModel::contest(const std::string& path, std::vector<Survivor> survivors) {
  files_[path].state = FileState::contested;
  files_[path].id.reset();
  unsettled_folders_.insert(folder_of(path));
  survivors_.insert(survivors_.end(), survivors.begin(), survivors.end());
}

}  // namespace zarvel::drive::testing

#include "support/scenario_world.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "store_testing.hpp"

namespace zarvel::drive::testing {
namespace {

using tq::testing::RecordedRequest;
using tq::testing::Reply;
namespace fs = std::filesystem;

std::string failed(std::string_view call) { return fmt::format("{}: {}", call, std::strerror(errno)); }

// What the fake answers while the steps' faults hold: an outage refuses every edit of the
// documents, a refusal for good the uploads into one folder under one name, a slow service
// waits before it completes an upload.
// Whether the upload whose completion `path` asks for took bytes the service refuses.
bool completes_refused_bytes(const ServiceFaults& faults, const tq::testing::FakeDocuments& documents,
                             const std::string& path) {
  const std::string uploads = "/v1/documents/uploads/";
  if (!path.starts_with(uploads) || !path.ends_with("/complete")) return false;
  const auto id = path.substr(uploads.size(), path.size() - uploads.size() - std::string("/complete").size());
  return std::ranges::any_of(documents.receipts(), [&](const tq::testing::QuarantineReceipt& receipt) {
    return receipt.upload_id == id && std::ranges::count(faults.refused_sha256, receipt.sha256) > 0;
  });
}

std::optional<Reply> faulted(ServiceFaults& faults, const tq::testing::FakeDrive& drive,
                             const tq::testing::FakeDocuments& documents, const RecordedRequest& request) {
  const auto path = std::string(request.path());
  if (!path.starts_with("/v1/documents") || request.method == "GET") return std::nullopt;
  std::unique_lock lock(faults.mutex);
  if (faults.outage != 0) return Reply::problem(faults.outage, "unavailable", "The service is busy");
  if (completes_refused_bytes(faults, documents, path)) {
    return Reply::problem(422, "unprocessable", "The service refuses this document");
  }
  for (const auto& [folder, name] : faults.refused) {
    const bool creation = path == "/v1/documents/uploads" && request.body.find('"' + name + '"') != std::string::npos &&
                          request.body.find('"' + folder + '"') != std::string::npos;
    bool version = false;
    if (path.ends_with("/content-versions")) {
      const auto id = path.substr(std::string("/v1/documents/").size(),
                                  path.size() - std::string("/v1/documents/").size() - std::string("/content-versions").size());
      const auto item = drive.item(id);
      version = item && item->name == name && item->parent_id == folder;
    }
    if (creation || version) return Reply::problem(422, "unprocessable", "The service refuses this document");
  }
  const auto delay = faults.upload_delay;
  lock.unlock();
  if (path.ends_with("/complete")) std::this_thread::sleep_for(delay);
  return std::nullopt;
}

// The bytes the folder shows at `path`, if it shows a file there that opens.
std::optional<std::string> shown_at(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  if (!file) return std::nullopt;
  return bytes.str();
}

std::string cut(std::string bytes, std::size_t size) {
  bytes.resize(size, '\0');
  return bytes;
}

}  // namespace

std::chrono::milliseconds ScenarioWorld::creation_hold_of(std::uint64_t seed) {
  return std::chrono::milliseconds(seed % 2 == 0 ? 0 : 300);
}

ScenarioOutcome ScenarioWorld::play(std::uint64_t seed, const std::vector<Step>& steps) {
  ScenarioOutcome outcome;
  creation_hold_ = creation_hold_of(seed);
  serve_two_clients();
  unmount_wait_ = unmount_wait_for(steps, 0);
  mount();
  if (!host_) return {.steps = {}, .broken = {"the Drive could not be mounted"}};
  install_faults();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto answer = perform(steps, i);
    outcome.steps.push_back(fmt::format("{:2}. {}: {}", i + 1, describe(steps[i]), answer.empty() ? "ok" : answer));
  }
  const bool settled = settle();
  auto checked = [&](const std::string& when, bool replica_emptied, bool mount_told_refusals = false) {
    auto observed = observe(replica_emptied);
    observed.mount_told_refusals = mount_told_refusals;
    for (const auto& rule : broken_rules(model_, observed)) broken_.push_back(when + ": " + rule);
  };
  if (!settled) broken_.push_back("settling: work still pending after 30 s");
  checked("after settling", false, true);
  remount_step({}, 0);
  checked("after a remount", false);
  host_->unmount();
  host_.reset();
  fs::remove_all(replica());
  mount_host();
  checked("after a remount over an emptied replica", true);
  outcome.broken = broken_;
  return outcome;
}

void ScenarioWorld::TearDown() {
  firm_.refuse_when({});
  MountFixture::TearDown();
}

void ScenarioWorld::serve_two_clients() {
  smith_with_tax_folder();
  drive_->add_client({.id = "jones", .name = "Jones"});
  drive_->add_item(folder("f3", "jones", "Docs"));
  for (const auto& document : first_documents()) {
    add_document(document.id, document.path.starts_with("Smith") ? "smith" : "jones", name_of(document.path),
                 document.bytes, document.path.starts_with("Smith") ? "f1" : "f3");
  }
}

void ScenarioWorld::install_faults() {
  firm_.refuse_when([faults = faults_, drive = drive_.get(), documents = &documents_](const RecordedRequest& request) {
    return faulted(*faults, *drive, *documents, request);
  });
}

std::string ScenarioWorld::perform(const std::vector<Step>& steps, std::size_t index) {
  const auto& step = steps[index];
  const auto number = index + 1;
  switch (step.kind) {
    case StepKind::write:
    case StepKind::append:
    case StepKind::truncate:
    case StepKind::two_writers:
    case StepKind::temp_save: return write_step(step, number);
    case StepKind::rename: return rename_step(step);
    case StepKind::unlink:
      if (::unlink(at(step.path).c_str()) != 0) return failed("unlink");
      model_.unlinked(step.path);
      return "";
    case StepKind::mkdir:
    case StepKind::rmdir: return folder_step(step);
    case StepKind::refused_write: return refused_write(step);
    case StepKind::outage:
    case StepKind::service_back: {
      std::scoped_lock lock(faults_->mutex);
      faults_->outage = step.status;
      return "";
    }
    case StepKind::slow_uploads: {
      std::scoped_lock lock(faults_->mutex);
      faults_->upload_delay = std::chrono::milliseconds(step.size);
      return "";
    }
    case StepKind::colleague_version:
    case StepKind::colleague_rename:
    case StepKind::colleague_move_to_jones:
    case StepKind::colleague_trash: return colleague(step);
    case StepKind::change_pass: return change_pass().value_or("");
    case StepKind::remount:
    case StepKind::kill: return remount_step(steps, number);
  }
  return "?";
}

std::string ScenarioWorld::write_step(const Step& step, std::size_t number) {
  const auto before = mtime_of(step.path);
  const auto last = model_.bytes_of(step.path);
  std::string bytes = step.bytes;
  std::string answer;
  switch (step.kind) {
    case StepKind::append:
      answer = write_through(step.path, O_WRONLY | O_APPEND, step.bytes, std::string::npos);
      bytes = last.value_or("") + step.bytes;
      break;
    case StepKind::truncate:
      answer = write_through(step.path, O_WRONLY, "", step.size);
      bytes = cut(last.value_or(""), step.size);
      break;
    case StepKind::two_writers: {
      const int first = ::open(at(step.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int second = first < 0 ? -1 : ::open(at(step.path).c_str(), O_WRONLY | O_CLOEXEC);
      if (first < 0 || second < 0) answer = failed("open");
      if (answer.empty() && ::pwrite(first, step.bytes.data(), step.bytes.size(), 0) < 0) answer = failed("pwrite");
      if (answer.empty() && ::pwrite(second, step.other_bytes.data(), step.other_bytes.size(), 0) < 0) {
        answer = failed("second pwrite");
      }
      if (first >= 0 && ::close(first) != 0 && answer.empty()) answer = failed("close");
      if (second >= 0 && ::close(second) != 0 && answer.empty()) answer = failed("second close");
      bytes = step.other_bytes + step.bytes.substr(std::min(step.bytes.size(), step.other_bytes.size()));
      break;
    }
    case StepKind::temp_save: {
      const auto temporary = folder_of(step.path) + fmt::format("/.{}.{}sv", name_of(step.path), number);
      answer = write_through(temporary, O_WRONLY | O_CREAT | O_TRUNC, step.bytes, std::string::npos);
      if (answer.starts_with("open")) return answer;
      wrote(temporary, answer, step.bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (::rename(at(temporary).c_str(), at(step.path).c_str()) != 0) return answer + failed(" rename");
      model_.renamed(temporary, step.path);
      mtime_moved(step.path, before, number);
      if (answer.empty()) told_saved(step.path, bytes, number);
      return answer;
    }
    default: answer = write_through(step.path, O_WRONLY | O_CREAT | O_TRUNC, step.bytes, std::string::npos);
  }
  if (answer.starts_with("open")) return answer;
  const bool unknown_base = step.kind != StepKind::write && step.kind != StepKind::two_writers && !last;
  if (unknown_base) {
    model_.rewrote(step.path);
  } else {
    wrote(step.path, answer, bytes);
  }
  if (step.kind != StepKind::truncate || cut(last.value_or(""), step.size) != last) mtime_moved(step.path, before, number);
  if (answer.empty()) told_saved(step.path, bytes, number);
  return answer;
}

void ScenarioWorld::wrote(const std::string& path, const std::string& answer, const std::string& bytes) {
  std::unique_lock lock(faults_->mutex);
  const bool outage = faults_->outage != 0;
  lock.unlock();
  const bool written = !answer.starts_with("write") && !answer.starts_with("pwrite") && !answer.starts_with("second pwrite");
  if (written && (answer.empty() || outage)) {
    model_.wrote(path, bytes);
  } else {
    model_.rewrote(path);
  }
}

std::string ScenarioWorld::write_through(const std::string& path, int flags, const std::string& bytes,
                                         std::size_t cut_to) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int fd = ::open(at(path).c_str(), flags | O_CLOEXEC, 0644);
  if (fd < 0) return failed("open");
  std::string answer;
  if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
    answer = failed("write");
  }
  if (cut_to != std::string::npos && ::ftruncate(fd, static_cast<off_t>(cut_to)) != 0) answer = failed("write (ftruncate)");
  if (::close(fd) != 0 && answer.empty()) answer = failed("close");
  return answer;
}

std::optional<timespec> ScenarioWorld::mtime_of(const std::string& path) const {
  struct stat status {};
  if (::stat(at(path).c_str(), &status) != 0) return std::nullopt;
  return status.st_mtim;
}

void ScenarioWorld::mtime_moved(const std::string& path, const std::optional<timespec>& before, std::size_t number) {
  const auto after = mtime_of(path);
  if (!before || !after) return;
  if (after->tv_sec == before->tv_sec && after->tv_nsec == before->tv_nsec) {
    broken_.push_back(fmt::format("step {}: (e) the write left {}'s mtime at {}.{:09}", number, path, after->tv_sec,
                                  after->tv_nsec));
  }
}

void ScenarioWorld::told_saved(const std::string& path, const std::string& bytes, std::size_t number) {
  std::unique_lock lock(faults_->mutex);
  if (creation_hold_.count() != 0 || faults_->outage != 0 || !model_.bytes_of(path)) return;
  lock.unlock();
  // An emptied file is handed over by the release that follows its close, a moment later.
  const auto holds = [&] {
    const auto tree = service_tree();
    const auto found = tree.find(path);
    return found != tree.end() && found->second && found->second->sha256 == tq::base::sha256_hex(bytes);
  };
  if (!eventually(holds, std::chrono::seconds(2))) {
    broken_.push_back(fmt::format("step {}: (d) the close of {} reported success, but the service holds other bytes",
                                  number, path));
  }
}

std::string ScenarioWorld::rename_step(const Step& step) {
  if (::rename(at(step.path).c_str(), at(step.target).c_str()) == 0) {
    model_.renamed(step.path, step.target);
    return "";
  }
  if (errno != EXDEV) return failed("rename");
  // Across clients the Drive moves nothing: mv copies, then removes the original.
  const auto last = model_.bytes_of(step.path);
  const auto bytes = tq::testing::read_file(at(step.path));
  auto answer = write_through(step.target, O_WRONLY | O_CREAT | O_TRUNC, bytes, std::string::npos);
  if (answer.starts_with("open")) return "EXDEV, copying: " + answer;
  if (last == bytes) {
    wrote(step.target, answer, bytes);
  } else {
    model_.rewrote(step.target);
  }
  if (!answer.empty()) return "EXDEV, copying: " + answer;
  if (::unlink(at(step.path).c_str()) != 0) return failed("EXDEV, copied, unlink");
  model_.unlinked(step.path);
  return "EXDEV: copied and removed, as mv does";
}

std::string ScenarioWorld::folder_step(const Step& step) {
  if (step.kind == StepKind::mkdir) {
    if (::mkdir(at(step.path).c_str(), 0755) != 0) return failed("mkdir");
    model_.made_folder(step.path);
    return "";
  }
  if (::rmdir(at(step.path).c_str()) != 0) return failed("rmdir");
  model_.removed_folder(step.path);
  return "";
}

std::string ScenarioWorld::refused_write(const Step& step) {
  const auto folder = folder_id_of(folder_of(step.path));
  if (!folder) return "its folder is not on the service: skipped";
  bool busy = false;
  {
    std::scoped_lock lock(faults_->mutex);
    faults_->refused.emplace_back(*folder, name_of(step.path));
    faults_->refused_sha256.push_back(tq::base::sha256_hex(step.bytes));
    busy = faults_->outage != 0;
  }
  const auto answer = write_through(step.path, O_WRONLY | O_CREAT | O_TRUNC, step.bytes, std::string::npos);
  if (answer.starts_with("open")) return answer;
  if (answer.starts_with("write")) {
    model_.rewrote(step.path);
    return answer;
  }
  model_.refused(step.path, step.bytes, busy ? Refusal::awaited : Refusal::answered);
  return answer;
}

std::string ScenarioWorld::colleague(const Step& step) {
  const auto tree = service_tree();
  const auto found = tree.find(step.path);
  if (found == tree.end() || !found->second) return "nothing on the service there";
  const auto [id, sha] = *found->second;
  for (const auto& [path, document] : tree) {
    if (document) model_.found_on_the_service(path, document->id, document->sha256);
  }
  // The service may hold something under the name already that the model no longer follows
  // (one the user's steps tangled): which of the two then shows under the name, and which
  // numbered, is for the Drive's naming to say.
  const auto arriving_at = [&](const std::string& to) {
    if (tree.contains(to)) model_.tangle(to);
  };
  try {
    switch (step.kind) {
      case StepKind::colleague_version:
        drive_->set_content(id, step.bytes);
        drive_->replace_content(id, static_cast<std::int64_t>(step.bytes.size()), tq::base::sha256_hex(step.bytes));
        model_.colleague_version(step.path, id, sha, step.bytes);
        break;
      case StepKind::colleague_rename:
        drive_->rename_item(id, name_of(step.target));
        arriving_at(step.target);
        model_.colleague_moved(step.path, id, sha, step.target);
        break;
      case StepKind::colleague_move_to_jones:
        if (step.path.starts_with("Jones/Docs/")) return "already there";
        drive_->move_to_client(id, "jones", "f3");
        arriving_at("Jones/Docs/" + name_of(step.path));
        model_.colleague_moved(step.path, id, sha, "Jones/Docs/" + name_of(step.path));
        break;
      default:
        drive_->trash_item(id);
        model_.colleague_trashed(step.path, id, sha);
    }
  } catch (const std::exception& refused) {
    return fmt::format("the fake refused it: {}", refused.what());
  }
  const auto answer = change_pass();
  if (answer) return *answer;
  // The next step acts on what the folder shows: give the pass a moment to show the change.
  const auto target = step.kind == StepKind::colleague_move_to_jones ? "Jones/Docs/" + name_of(step.path) : step.target;
  const bool shown = eventually(
      [&] {
        switch (step.kind) {
          case StepKind::colleague_version: return tq::testing::read_file(at(step.path)) == step.bytes;
          // A file of the user's may rightly show under the name still (one refused for good):
          // what must go is the trashed document.
          case StepKind::colleague_trash: {
            const auto there = shown_at(at(step.path));
            return !fs::exists(at(step.path)) || (there && tq::base::sha256_hex(*there) != sha);
          }
          default: return fs::exists(at(target));
        }
      },
      std::chrono::seconds(3));
  if (shown) return "";
  // The steps after act on a folder that does not show the change yet: what the user meant by
  // them is no longer known for these names.
  model_.tangle(step.path);
  if (!target.empty()) model_.tangle(target);
  return "the folder did not show it within 3 s";
}

std::chrono::milliseconds ScenarioWorld::unmount_wait_for(const std::vector<Step>& steps, std::size_t from) {
  // The host learns how it will end only as it is mounted: one that a kill ends waits for
  // nothing then, so that the sends in flight are cut.
  const auto ending = std::find_if(steps.begin() + static_cast<std::ptrdiff_t>(from), steps.end(), [](const Step& step) {
    return step.kind == StepKind::remount || step.kind == StepKind::kill;
  });
  const bool killed = ending != steps.end() && ending->kind == StepKind::kill;
  return killed ? std::chrono::milliseconds(0) : std::chrono::seconds(10);
}

std::string ScenarioWorld::remount_step(const std::vector<Step>& steps, std::size_t from) {
  if (host_) host_->unmount();
  host_.reset();
  unmount_wait_ = unmount_wait_for(steps, from);
  mount_host();
  return host_ ? "" : "mounting failed";
}

std::optional<std::string> ScenarioWorld::change_pass() {
  const auto manager = fp::Manager::manager_for_domain(domain_);
  if (manager == nullptr) return "no manager for the domain";
  const auto asked = firm_.requests_for("GET", "/v1/drive/changes").size();
  auto answered = std::make_shared<std::promise<std::optional<fp::Error>>>();
  manager->signal_enumerator_for_container_item_identifier(
      fp::ItemIdentifier(fp::working_set_container_item_identifier),
      [answered](std::optional<fp::Error> error) { answered->set_value(std::move(error)); });
  auto answer = answered->get_future();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "the signal was not answered";
  if (const auto error = answer.get()) return "the signal failed: " + describe(*error);
  eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > asked; });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return std::nullopt;
}

bool ScenarioWorld::settle() {
  {
    std::scoped_lock lock(faults_->mutex);
    faults_->outage = 0;
    faults_->upload_delay = std::chrono::milliseconds(0);
  }
  // A record may go a moment before the one that carries its work on is written (a creation
  // that landed where the user no longer has it, before its move there is answered): quiet
  // counts once it lasts.
  int quiet_polls = 0;
  const bool settled = eventually(
      [&] {
        change_pass();
        const bool quiet = records(false).empty() && upload_sessions() == 0 && owed_deletions().empty();
        quiet_polls = quiet ? quiet_polls + 1 : 0;
        return quiet_polls >= 5;
      },
      std::chrono::seconds(30));
  change_pass();
  return settled;
}

Observed ScenarioWorld::observe(bool replica_emptied) {
  Observed observed{.service = service_tree(),
                    .pending_records = records(false),
                    .upload_sessions = upload_sessions()};
  for (const auto& client : {"smith", "jones"}) {
    for (const auto& item : drive_->items_of(client)) observed.service_ids.insert(item.id);
  }
  if (!replica_emptied) observed.kept_aside = records(true);
  for (const auto& client : {"Smith", "Jones"}) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(drive() / client, error), end; !error && it != end; it.increment(error)) {
      const auto path = fs::relative(it->path(), drive()).string();
      if (it->is_directory()) {
        observed.folder[path] = std::nullopt;
        continue;
      }
      observed.folder[path] = shown_at(it->path()).value_or("(unreadable)");
    }
    if (error) observed.folder[client] = "(listing failed: " + error.message() + ")";
  }
  return observed;
}

std::map<std::string, std::optional<ServiceDocument>> ScenarioWorld::service_tree() const {
  std::map<std::string, std::optional<ServiceDocument>> tree;
  for (const auto& client : drive_->clients()) {
    std::map<std::string, std::string> paths;  // id -> path
    for (const auto& item : drive_->items_of(client.id)) {
      const auto parent = item.parent_id ? paths[*item.parent_id] : client.name;
      auto path = parent + "/" + item.name;
      // Names the service holds twice show under the Drive's numbered names.
      for (int twin = 2; tree.contains(path); ++twin) {
        const auto dot = item.name.rfind('.');
        const auto stem = dot == std::string::npos || dot == 0 ? item.name : item.name.substr(0, dot);
        const auto extension = stem.size() == item.name.size() ? "" : item.name.substr(stem.size());
        path = fmt::format("{}/{} ({}){}", parent, stem, twin, extension);
      }
      paths[item.id] = path;
      if (item.is_folder) {
        tree[path] = std::nullopt;
      } else {
        tree[path] = ServiceDocument{item.id, item.sha256.value_or("")};
      }
    }
  }
  return tree;
}

std::optional<std::string> ScenarioWorld::folder_id_of(const std::string& path) const {
  for (const auto& client : drive_->clients()) {
    std::map<std::string, std::string> paths;
    for (const auto& item : drive_->items_of(client.id)) {
      const auto parent = item.parent_id ? paths[*item.parent_id] : client.name;
      paths[item.id] = parent + "/" + item.name;
      if (item.is_folder && paths[item.id] == path) return item.id;
    }
  }
  return std::nullopt;
}

std::vector<std::string> ScenarioWorld::records(bool refused) const {
  std::vector<std::string> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(replica() / "pending", error)) {
    if (entry.path().extension() != ".item") continue;
    const auto text = tq::testing::read_file(entry.path());
    const bool kept_aside = text.find("\"refusal\"") != std::string::npos;
    if (kept_aside != refused) continue;
    found.push_back(refused ? tq::testing::read_file(replica() / "pending" / entry.path().stem()) : text);
  }
  return found;
}

std::vector<std::string> ScenarioWorld::owed_deletions() const {
  const auto file = replica() / "owed_removals.json";
  if (!fs::exists(file)) return {};
  // The host writes the list whole, by a rename: it is never seen half written.
  const auto list = nlohmann::json::parse(tq::testing::read_file(file));
  std::vector<std::string> owed;
  for (const auto& removal : list) owed.push_back(removal.dump());
  return owed;
}

std::int64_t ScenarioWorld::upload_sessions() const {
  auto db = tq::syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
  return tq::syncstate::testing::int_of(db, "SELECT count(*) FROM upload_sessions");
}

}  // namespace zarvel::drive::testing

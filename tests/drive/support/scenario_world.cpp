/*
 * Plays a list of steps against a mounted folder backed by a fake service, and reports which rules
 * the result breaks. Each step acts through ordinary file calls, through the fake service or
 * through the faults it answers with. The model is then told what the step should have left
 * behind, so that observations can be compared with it. Faults are shared with the handler that
 * answers requests and are read and changed under their mutex. A scenario serves two clients,
 * mounts, installs the faults, performs the steps, closes held files and settles. It is then
 * checked three times: as it stands, after a remount, and after a remount over an emptied replica.
 */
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

// Reads errno, so it has to run before another call can change it. The text begins with the name
// passed in, and callers branch on that prefix: "open" means nothing was touched, while "write" or
// "pwrite" means the contents are in doubt.
std::string failed(std::string_view call) { return fmt::format("{}: {}", call, std::strerror(errno)); }

// What the fake answers while the steps' faults hold: an outage refuses every edit of the
// documents, a call fault every call of its kind, a refusal for good the uploads into one
// folder under one name or the removals of one document, a slow service waits before it
// completes an upload.
// Whether the upload whose completion `path` asks for took bytes the service refuses: how.
std::optional<int> completes_refused_bytes(const ServiceFaults& faults, const tq::testing::FakeDocuments& documents,
                                           const std::string& path) {
  const std::string uploads = "/v1/documents/uploads/";
  if (!path.starts_with(uploads) || !path.ends_with("/complete")) return std::nullopt;
  // Cuts the id out from between the prefix and the suffix: for
  // "/v1/documents/uploads/u7/complete" that is 33 - 22 - 9 = 2 characters from position 22, "u7".
  const auto id = path.substr(uploads.size(), path.size() - uploads.size() - std::string("/complete").size());
  for (const auto& receipt : documents.receipts()) {
    if (receipt.upload_id != id) continue;
    // The bytes are recognised by their hash alone, so a completion is refused even when the name
    // or folder differs from those registered with the refusal.
    const auto refused = std::ranges::find(faults.refused, receipt.sha256, &RefusedWrite::sha256);
    if (refused != faults.refused.end()) return refused->status;
  }
  return std::nullopt;
}

// The kind of call (call_kinds()) a request is, if it is one of them.
std::string call_kind_of(const RecordedRequest& request) {
  const auto path = std::string(request.path());
  const auto& method = request.method;
  // Comes first and ignores the method, so a DELETE below the uploads path counts as "uploads" and
  // not as "deletions".
  if (path.starts_with("/v1/documents/uploads") || path.ends_with("/content-versions")) return "uploads";
  if (method == "DELETE") return "deletions";
  if (method == "POST" && path.ends_with("/move")) return "moves";
  if (method == "PATCH") return "renames";
  // The feed's path also begins with "/v1/drive/", so it has to be tested before the listings or
  // it would be counted as one of them.
  if (method == "GET" && path == "/v1/drive/changes") return "feed";
  if (method == "GET" && path.ends_with("/content")) return "downloads";
  if (method == "GET" && (path.starts_with("/v1/drive/") || path == "/v1/documents/folders")) return "listings";
  // An empty kind matches none of the named ones; calls_per_item leaves such requests out of its
  // count.
  return "";
}

// The call fault's answer to a call of `kind`, while there is one; call with the mutex held.
std::optional<Reply> call_fault_answer(const ServiceFaults& faults, const std::string& kind) {
  if (!faults.call_fault || faults.call_fault->first != kind) return std::nullopt;
  // A status of 0 stands for a connection dropped without a reply; another value is sent as the
  // status of a problem reply.
  if (faults.call_fault->second == 0) return Reply{.hang_up = true};
  return Reply::problem(faults.call_fault->second, "refused", "The service refuses this call now");
}

// The refusal of a deletion, move or rename of a document the service keeps; call with the
// mutex held.
std::optional<Reply> removal_refusal(const ServiceFaults& faults, const RecordedRequest& request) {
  const auto path = std::string(request.path());
  const std::string documents = "/v1/documents/";
  const bool removal = request.method == "DELETE" || request.method == "PATCH" ||
                       (request.method == "POST" && path.ends_with("/move"));
  if (!removal || !path.starts_with(documents)) return std::nullopt;
  // For "/v1/documents/d1/move" the next slash is at 16, which gives 16 - 14 = 2 characters, "d1".
  // With no further slash, find returns npos, the count becomes huge and substr stops at the end
  // of the path, which gives the id as well.
  const auto id = path.substr(documents.size(), path.find('/', documents.size()) - documents.size());
  const auto refused = faults.unremovable.find(id);
  if (refused == faults.unremovable.end()) return std::nullopt;
  return Reply::problem(refused->second, "refused", "The service keeps this document");
}

// Whether the JSON `body` holds the text `value` anywhere, as the service would read it.
bool mentions(const std::string& body, const std::string& value) {
  // The last argument turns parse errors into a discarded value instead of an exception, so a body
  // that is not JSON simply mentions nothing.
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_discarded()) return false;
  // A std::function and not a plain lambda, because the body calls itself by name to go down into
  // nested objects and arrays.
  const std::function<bool(const nlohmann::json&)> holds = [&](const nlohmann::json& part) {
    // Whole strings are compared, so "a.txt" is not found in "a.txt.bak". Iterating an object
    // visits its values, so a key equal to the text does not count.
    if (part.is_string()) return part.get<std::string>() == value;
    return (part.is_object() || part.is_array()) && std::ranges::any_of(part, holds);
  };
  return holds(json);
}

// Picks the first fault that applies: a call fault, then a refused removal, then an outage, then
// refused uploads. No value means that no fault answers the request. The order matters to the
// model: during an outage an upload meets the outage's status, and its lasting refusal is heard
// only later.
std::optional<Reply> faulted(ServiceFaults& faults, const tq::testing::FakeDrive& drive,
                             const tq::testing::FakeDocuments& documents, const RecordedRequest& request) {
  const auto path = std::string(request.path());
  const auto kind = call_kind_of(request);
  std::unique_lock lock(faults.mutex);
  if (auto answer = call_fault_answer(faults, kind)) return answer;
  if (auto answer = removal_refusal(faults, request)) return answer;
  // Outages and upload refusals touch only changes to documents. Reads, and requests outside the
  // documents' paths, can be stopped by a call fault alone.
  if (!path.starts_with("/v1/documents") || request.method == "GET") return std::nullopt;
  if (faults.outage != 0) return Reply::problem(faults.outage, "unavailable", "The service is busy");
  if (const auto status = completes_refused_bytes(faults, documents, path)) {
    return Reply::problem(*status, "unprocessable", "The service refuses this document");
  }
  for (const auto& refused : faults.refused) {
    // A creation carries its name and folder in the body, and both must match, so the same name in
    // another folder is let through.
    const bool creation = path == "/v1/documents/uploads" && mentions(request.body, refused.name) &&
                          mentions(request.body, refused.folder_id);
    bool version = false;
    if (path.ends_with("/content-versions")) {
      // A new version names the document by id only, so its present name and folder are looked up
      // on the service. A document renamed or moved away from the refused place is therefore
      // accepted again.
      const auto id = path.substr(std::string("/v1/documents/").size(),
                                  path.size() - std::string("/v1/documents/").size() - std::string("/content-versions").size());
      const auto item = drive.item(id);
      version = item && item->name == refused.name && item->parent_id == refused.folder_id;
    }
    if (creation || version) return Reply::problem(refused.status, "unprocessable", "The service refuses this document");
  }
  // Copied while the mutex is held, because a step may change the delay once it is released.
  const auto delay = faults.upload_delay;
  // Sleeping with the mutex held would block every step that changes a fault, and every other
  // request, for the length of the delay.
  lock.unlock();
  if (!path.ends_with("/complete")) return std::nullopt;
  std::this_thread::sleep_for(delay);
  // A fault that began while the bytes were on their way answers their completion.
  lock.lock();
  // Only the call fault is asked again after the wait; an outage that began meanwhile does not
  // stop this completion.
  return call_fault_answer(faults, kind);
}

// The bytes the folder shows at `path`, if it shows a file there that opens.
std::optional<std::string> shown_at(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  // Tests the input stream and not the output one: copying an empty file sets the failure bit of
  // `bytes` only. An empty file thus gives "" and one that does not open gives no value.
  if (!file) return std::nullopt;
  return bytes.str();
}

// The service's client a path of the mount is in.
std::string account_of(const std::string& path) { return path.starts_with("Smith") ? "smith" : "jones"; }

// Models ftruncate, which can lengthen a file as well as shorten it: "abcde" cut to 2 is "ab", and
// "abc" cut to 5 is "abc" followed by two zero bytes.
std::string cut(std::string bytes, std::size_t size) {
  bytes.resize(size, '\0');
  return bytes;
}

// Opens the file there is at `path` for writing, cut to `offset` first when `cutting`, writes
// `bytes` at `offset` and closes it: "" when every call succeeded, else which failed.
std::string write_in_place(const std::string& path, const std::string& bytes, std::size_t offset, bool cutting) {
  // File times can be coarse. Without the pause, a write right after another could get the same
  // mtime, and mtime_moved would report it as not having moved.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // There is no O_CREAT here, so a missing file is reported as a failed "open" and is not made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return failed("open");
  std::string answer;
  // The label begins with "write" so that wrote() treats a failed cut as a failed write. The
  // pwrite is then skipped.
  if (cutting && ::ftruncate(fd, static_cast<off_t>(offset)) != 0) answer = failed("write (ftruncate)");
  if (answer.empty() && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)) !=
                            static_cast<ssize_t>(bytes.size())) {
    answer = failed("pwrite");
  }
  // Closes on every path after a successful open, and reports the close's error only when no
  // earlier call has failed.
  if (::close(fd) != 0 && answer.empty()) answer = failed("close");
  return answer;
}

}  // namespace

// Even seeds hold creations for 0 ms and odd ones for 300 ms: seed 6 gives 0 and seed 7 gives 300.
// With a hold, told_saved makes no check, so only even seeds test that a successful close means
// saved bytes.
std::chrono::milliseconds ScenarioWorld::creation_hold_of(std::uint64_t seed) {
  return std::chrono::milliseconds(seed % 2 == 0 ? 0 : 300);
}

ScenarioOutcome ScenarioWorld::play(std::uint64_t seed, const std::vector<Step>& steps) {
  ScenarioOutcome outcome;
  creation_hold_ = creation_hold_of(seed);
  serve_two_clients();
  unmount_wait_ = unmount_wait_for(steps, 0);
  mount();
  // Returns before a step is played, with an entry in `broken`, so a failed mount cannot pass for
  // a scenario that kept the rules.
  if (!host_) return {.steps = {}, .broken = {"the Drive could not be mounted"}};
  install_faults();
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto answer = perform(steps, i);
    // A step's failure is only noted here and does not break the scenario by itself; the rules
    // decide that. Numbers start at 1, as in perform(), so they match the "step N" of the broken
    // rules.
    outcome.steps.push_back(fmt::format("{:2}. {}: {}", i + 1, describe(steps[i]), answer.empty() ? "ok" : answer));
  }
  // The programs still writing close their files once the steps are over.
  while (!held_.empty()) {
    const auto path = held_.begin()->first;
    // release() takes the entry out of held_ before it closes the file, so this loop ends even
    // when closes fail.
    if (const auto answer = release(path, steps.size()); !answer.empty()) {
      outcome.steps.push_back(fmt::format("    the program holding {} closes it: {}", path, answer));
    }
  }
  const bool settled = settle();
  // Compares the model with a fresh observation and prefixes each broken rule with the moment it
  // was seen. Only the first check sets mount_told_refusals.
  auto checked = [&](const std::string& when, bool replica_emptied, bool mount_told_refusals = false) {
    auto observed = observe(replica_emptied);
    observed.mount_told_refusals = mount_told_refusals;
    for (const auto& rule : broken_rules(model_, observed)) broken_.push_back(when + ": " + rule);
    mtimes_stay_moved(when);
  };
  if (!settled) broken_.push_back("settling: work still pending after 30 s");
  checked("after settling", false, true);
  // With no steps to look at, unmount_wait_for finds no kill and chooses the 10 s wait, so the
  // next unmount has time for sends in flight.
  remount_step({}, 0);
  checked("after a remount", false);
  // The host has to be gone before the replica is deleted, or it would still be working on the
  // files being removed.
  host_->unmount();
  host_.reset();
  fs::remove_all(replica());
  mount_host();
  checked("after a remount over an emptied replica", true);
  // Copied last, because broken_ also gathers what the steps themselves found, from mtime_moved
  // and told_saved.
  outcome.broken = broken_;
  return outcome;
}

void ScenarioWorld::TearDown() {
  // The installed handler keeps plain pointers to the fake drive and documents, so it is taken out
  // before the fixture is torn down.
  firm_.refuse_when({});
  MountFixture::TearDown();
}

void ScenarioWorld::serve_two_clients() {
  smith_with_tax_folder();
  drive_->add_client({.id = "jones", .name = "Jones"});
  drive_->add_item(folder("f3", "jones", "Docs"));
  // The folder is chosen from the client's name alone, and of the path only the last part is used
  // as the name. A first document has to sit directly in one of these two folders.
  for (const auto& document : first_documents()) {
    add_document(document.id, account_of(document.path), name_of(document.path), document.bytes,
                 document.path.starts_with("Smith") ? "f1" : "f3");
  }
}

void ScenarioWorld::install_faults() {
  // The handler looks at the faults afresh for each request, so a step changes the service's
  // behaviour by editing faults_, with no need to install it again.
  firm_.refuse_when([faults = faults_, drive = drive_.get(), documents = &documents_](const RecordedRequest& request) {
    return faulted(*faults, *drive, *documents, request);
  });
}

// Returns "" when the step did what it says, else words for the report. The number passed on is
// index + 1, which appears in messages, in temporary names and in the ids of colleagues'
// documents. It is also the index of the step that follows.
std::string ScenarioWorld::perform(const std::vector<Step>& steps, std::size_t index) {
  const auto& step = steps[index];
  const auto number = index + 1;
  switch (step.kind) {
    case StepKind::write:
    case StepKind::append:
    case StepKind::truncate:
    case StepKind::two_writers:
    case StepKind::temp_save:
    case StepKind::pwrite:
    case StepKind::truncate_write: return write_step(step, number);
    case StepKind::rename: return rename_step(step);
    case StepKind::unlink:
      if (::unlink(at(step.path).c_str()) != 0) return failed("unlink");
      // The model is told only once the call has succeeded; a failed unlink leaves the file
      // expected.
      model_.unlinked(step.path);
      return "";
    case StepKind::mkdir:
    case StepKind::rmdir: return folder_step(step);
    case StepKind::refused_write: return refused_write(step);
    case StepKind::outage:
    case StepKind::service_back: {
      std::scoped_lock lock(faults_->mutex);
      // Both kinds take the outage from the step's status, where 0 means no outage, and both end a
      // call fault that was in force.
      faults_->outage = step.status;
      faults_->call_fault.reset();
      return "";
    }
    case StepKind::call_fault: {
      std::scoped_lock lock(faults_->mutex);
      // There is one call fault at a time: a new one replaces the last.
      faults_->call_fault.emplace(step.target, step.status);
      return "";
    }
    case StepKind::dropped_uploads: documents_.hang_up_on_quarantine(step.size); return "";
    case StepKind::refused_removal: return refused_removal(step);
    case StepKind::held_write: return held_write(step, number);
    case StepKind::release: return release(step.path, number);
    case StepKind::emptied_remount:
      // The order counts: the host is unmounted before its replica is deleted, and the wait is
      // chosen before mounting. `number` is the index of the next step, so the search for how the
      // new host will end leaves this step out.
      unmount_cutting_writers();
      fs::remove_all(replica());
      model_.replica_emptied();
      unmount_wait_ = unmount_wait_for(steps, number);
      mount_host();
      return host_ ? "" : "mounting failed";
    case StepKind::clear_folder: return clear_folder(step);
    case StepKind::slow_uploads: {
      std::scoped_lock lock(faults_->mutex);
      faults_->upload_delay = std::chrono::milliseconds(step.size);
      return "";
    }
    case StepKind::colleague_version:
    case StepKind::colleague_rename:
    case StepKind::colleague_move_to_jones:
    case StepKind::colleague_trash:
    case StepKind::colleague_create:
    case StepKind::colleague_move:
    case StepKind::colleague_folder: return colleague(step, number);
    case StepKind::change_pass: return change_pass().value_or("");
    case StepKind::remount:
    case StepKind::kill: return remount_step(steps, number);
  }
  return "?";
}

// Reads the mtime and the expected bytes before writing, then works out what the file should hold
// from the model, never by reading the file back. That way a wrong result on the mount cannot
// become the expectation.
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
    case StepKind::pwrite:
      answer = write_in_place(at(step.path), step.bytes, step.size, false);
      bytes = last.value_or("");
      // Writing past the end leaves a gap that reads as zeros. "abc" with "XY" at 5 is lengthened
      // to 7 and becomes "abc", two zero bytes, "XY". A write inside the file replaces bytes and
      // keeps the tail.
      if (bytes.size() < step.size + step.bytes.size()) bytes.resize(step.size + step.bytes.size(), '\0');
      bytes.replace(step.size, step.bytes.size(), step.bytes);
      break;
    case StepKind::truncate_write:
      answer = write_in_place(at(step.path), step.bytes, step.size, true);
      bytes = cut(last.value_or(""), step.size) + step.bytes;
      break;
    case StepKind::two_writers: {
      const int first = ::open(at(step.path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      // The second writer opens without O_TRUNC and before either has written, so both descriptors
      // share one file and both write from its start.
      const int second = first < 0 ? -1 : ::open(at(step.path).c_str(), O_WRONLY | O_CLOEXEC);
      if (first < 0 || second < 0) answer = failed("open");
      if (answer.empty() && ::pwrite(first, step.bytes.data(), step.bytes.size(), 0) < 0) answer = failed("pwrite");
      if (answer.empty() && ::pwrite(second, step.other_bytes.data(), step.other_bytes.size(), 0) < 0) {
        answer = failed("second pwrite");
      }
      if (first >= 0 && ::close(first) != 0 && answer.empty()) answer = failed("close");
      if (second >= 0 && ::close(second) != 0 && answer.empty()) answer = failed("second close");
      // The second write covers the start of the first, whose tail stays: "abcdef" then "XY"
      // leaves "XYcdef". The min keeps substr within range when the second text is the longer one;
      // nothing of the first is left then.
      bytes = step.other_bytes + step.bytes.substr(std::min(step.bytes.size(), step.other_bytes.size()));
      break;
    }
    case StepKind::temp_save: {
      // Saving "Smith/Tax/a.txt" in step 4 goes through "Smith/Tax/.a.txt.4sv". The step number
      // keeps the temporary names of different steps apart.
      const auto temporary = folder_of(step.path) + fmt::format("/.{}.{}sv", name_of(step.path), number);
      answer = write_through(temporary, O_WRONLY | O_CREAT | O_TRUNC, step.bytes, std::string::npos);
      if (answer.starts_with("open")) return answer;
      // The temporary file is recorded before the rename, so that the model has contents to carry
      // over to the final name.
      wrote(temporary, answer, step.bytes);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (::rename(at(temporary).c_str(), at(step.path).c_str()) != 0) return answer + failed(" rename");
      model_.renamed(temporary, step.path);
      // `before` is the mtime of the file being replaced, so the saved file must not show the same
      // time as the old one. This case returns by itself because the common ending would record
      // the write a second time.
      mtime_moved(step.path, before, number);
      if (answer.empty()) told_saved(step.path, bytes, number);
      return answer;
    }
    default: answer = write_through(step.path, O_WRONLY | O_CREAT | O_TRUNC, step.bytes, std::string::npos);
  }
  if (answer.starts_with("open")) return answer;
  // Append, truncate and the writes at an offset build on the earlier contents. When the model
  // does not know those, the result cannot be known either, and only the fact of a change is
  // recorded.
  const bool unknown_base = step.kind != StepKind::write && step.kind != StepKind::two_writers && !last;
  if (unknown_base) {
    model_.rewrote(step.path);
  } else {
    wrote(step.path, answer, bytes);
  }
  // A truncation to the size the file already has changes no bytes and need not move the mtime:
  // "abc" cut to 3 is left unchecked, cut to 2 it is checked.
  if (step.kind != StepKind::truncate || cut(last.value_or(""), step.size) != last) mtime_moved(step.path, before, number);
  if (answer.empty()) told_saved(step.path, bytes, number);
  return answer;
}

// Decides whether the bytes can be expected in the file. After a failed write they cannot. A
// failed close is accepted only while the service is busy, when the failure is explained by the
// sending and the bytes are still the user's. Otherwise the model records a change with unknown
// contents.
void ScenarioWorld::wrote(const std::string& path, const std::string& answer, const std::string& bytes) {
  std::unique_lock lock(faults_->mutex);
  const bool busy = faults_->busy();
  lock.unlock();
  const bool written = !answer.starts_with("write") && !answer.starts_with("pwrite") && !answer.starts_with("second pwrite");
  if (written && (answer.empty() || busy)) {
    model_.wrote(path, bytes);
  } else {
    model_.rewrote(path);
  }
}

// Opens, writes, cuts when `cut_to` is not npos, and closes. Empty `bytes` skip the write call, so
// O_TRUNC with "" still makes or empties the file.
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
  // A file that is new, or no longer there, has no pair of times to compare.
  if (!before || !after) return;
  if (after->tv_sec == before->tv_sec && after->tv_nsec == before->tv_nsec) {
    broken_.push_back(fmt::format("step {}: (e) the write left {}'s mtime at {}.{:09}", number, path, after->tv_sec,
                                  after->tv_nsec));
  }
  // Keeps the mtime from before the write for the later checks, and only when the contents are
  // known. A later write to the same path replaces the entry.
  if (const auto bytes = model_.bytes_of(path)) written_[path] = {*before, *bytes, number};
}

void ScenarioWorld::mtimes_stay_moved(const std::string& when) {
  for (const auto& [path, written] : written_) {
    // Once the model expects other bytes, or none, the remembered write no longer says anything
    // about the file's time.
    if (model_.bytes_of(path) != written.bytes) continue;
    const auto now = mtime_of(path);
    if (!now) continue;
    const auto before = written.before;
    // Seconds are compared first, then nanoseconds. An equal time counts as broken too: a program
    // that remembers the old mtime would take the file for unchanged.
    if (std::tie(now->tv_sec, now->tv_nsec) <= std::tie(before.tv_sec, before.tv_nsec)) {
      broken_.push_back(fmt::format("{}: (e) {}'s mtime is back at {}.{:09}, not past the one before step {}'s write",
                                    when, path, now->tv_sec, now->tv_nsec, written.step));
    }
  }
}

void ScenarioWorld::told_saved(const std::string& path, const std::string& bytes, std::size_t number) {
  std::unique_lock lock(faults_->mutex);
  // A file another program holds open is sent once that one closes it too.
  if (creation_hold_.count() != 0 || faults_->busy() || held_.contains(path) || !model_.bytes_of(path)) return;
  // The handler needs this mutex to answer the very upload awaited below; keeping it would hold
  // that upload back until the wait ran out.
  lock.unlock();
  // An emptied file is handed over by the release that follows its close, a moment later.
  const auto holds = [&] {
    const auto tree = service_tree();
    const auto found = tree.find(path);
    // A folder under this name has no document value and so never counts as holding the bytes.
    return found != tree.end() && found->second && found->second->sha256 == tq::base::sha256_hex(bytes);
  };
  if (!eventually(holds, std::chrono::seconds(2))) {
    broken_.push_back(fmt::format("step {}: (d) the close of {} reported success, but the service holds other bytes",
                                  number, path));
  }
}

std::string ScenarioWorld::rename_step(const Step& step) {
  const bool folder = model_.folders().contains(step.path);
  if (::rename(at(step.path).c_str(), at(step.target).c_str()) == 0) {
    if (folder) {
      model_.renamed_folder(step.path, step.target);
    } else {
      model_.renamed(step.path, step.target);
    }
    return "";
  }
  // Only EXDEV leads to the copy below; other failures are reported and leave the model as it was.
  if (errno != EXDEV) return failed("rename");
  // Across clients the Drive moves nothing: mv copies, then removes the original.
  const auto last = model_.bytes_of(step.path);
  const auto bytes = tq::testing::read_file(at(step.path));
  auto answer = write_through(step.target, O_WRONLY | O_CREAT | O_TRUNC, bytes, std::string::npos);
  if (answer.starts_with("open")) return "EXDEV, copying: " + answer;
  // The copy's contents are expected only if the source showed what the model says. If it showed
  // something else, or the model does not know, the copy is recorded as a change with unknown
  // contents.
  if (last == bytes) {
    wrote(step.target, answer, bytes);
  } else {
    model_.rewrote(step.target);
  }
  // The original stays when the copy failed, so the bytes remain under the old name.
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
    // Registered before the write, because closing the file may already send it. settle() does not
    // clear this list, so the refusal lasts for the whole scenario.
    faults_->refused.push_back({.folder_id = *folder,
                                .name = name_of(step.path),
                                .sha256 = tq::base::sha256_hex(step.bytes),
                                .status = step.status == 0 ? 422 : step.status});
    // Read under the same lock as the registration, so it tells how the service stood before the
    // write began.
    busy = faults_->busy();
  }
  const auto answer = write_through(step.path, O_WRONLY | O_CREAT | O_TRUNC, step.bytes, std::string::npos);
  if (answer.starts_with("open")) return answer;
  if (answer.starts_with("write")) {
    model_.rewrote(step.path);
    return answer;
  }
  // A failed close also comes here, since that is one way to hear of the refusal. While the
  // service is busy its other fault can answer first, so the refusal is still awaited.
  model_.refused(step.path, step.bytes, busy ? Refusal::awaited : Refusal::answered);
  return answer;
}

std::string ScenarioWorld::refused_removal(const Step& step) {
  const auto tree = service_tree();
  const auto found = tree.find(step.path);
  if (found == tree.end() || !found->second) return "nothing on the service there";
  {
    std::scoped_lock lock(faults_->mutex);
    // Kept by document id and not by path, so the refusal follows the document when it is renamed
    // or moved. Like refused writes, it outlasts settle().
    faults_->unremovable[found->second->id] = step.status;
  }
  model_.refused_removal(step.path, found->second->id, found->second->sha256);
  return "";
}

std::string ScenarioWorld::held_write(const Step& step, std::size_t number) {
  const auto before = mtime_of(step.path);
  const auto last = model_.bytes_of(step.path);
  // Here the step's size is a switch and not a length: 1 appends to what is there, another value
  // empties the file first.
  const bool appends = step.size == 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const int fd = ::open(at(step.path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (appends ? O_APPEND : O_TRUNC), 0644);
  if (fd < 0) return failed("open");
  // The descriptor stays open after the step, until release() or an unmount closes it. It is
  // stored before the write so that a failed write still leaves it to be closed.
  held_[step.path] = fd;
  model_.held_open(step.path);
  if (::write(fd, step.bytes.data(), step.bytes.size()) != static_cast<ssize_t>(step.bytes.size())) {
    model_.rewrote(step.path);
    return failed("write");
  }
  if (appends && !last) {
    model_.rewrote(step.path);
  } else {
    model_.wrote(step.path, appends ? *last + step.bytes : step.bytes);
  }
  mtime_moved(step.path, before, number);
  return "";
}

std::string ScenarioWorld::release(const std::string& path, std::size_t number) {
  // Taking the entry out first matters for told_saved below, which makes no check while the path
  // is in held_.
  const auto held = held_.extract(path);
  if (held.empty()) return "not held open";
  const int closed = ::close(held.mapped());
  model_.released(path);
  if (closed != 0) {
    const auto answer = failed("close");
    wrote(path, answer, model_.bytes_of(path).value_or(""));
    return answer;
  }
  if (const auto bytes = model_.bytes_of(path)) told_saved(path, *bytes, number);
  return "";
}

// Unmounts first and closes the programs' files afterwards, the reverse of release(), so the host
// never gets an orderly close for them. The model records each as cut off, not as released.
void ScenarioWorld::unmount_cutting_writers() {
  if (host_) host_->unmount();
  host_.reset();
  for (const auto& [path, fd] : held_) {
    // The mount has gone: this close reaches no host.
    ::close(fd);
    model_.cut(path);
  }
  held_.clear();
}

std::string ScenarioWorld::clear_folder(const Step& step) {
  std::vector<std::string> names;
  std::error_code error;
  // The names are gathered before the first unlink, because removing entries during a directory
  // walk leaves open which of them the walk still visits.
  for (const auto& entry : fs::directory_iterator(at(step.path), error)) names.push_back(entry.path().filename());
  if (error) return "listing: " + error.message();
  for (const auto& name : names) {
    const auto path = step.path + "/" + name;
    // Stops at the first failure. Files removed before it are already taken out of the model, so
    // the two still agree.
    if (::unlink(at(path).c_str()) != 0) return failed("unlink " + name);
    model_.unlinked(path);
  }
  return folder_step({.kind = StepKind::rmdir, .path = step.path});
}

// Changes the service, signals a pass, then waits for the folder to show the result. The hash is
// read before the change, because afterwards a trashed document can no longer be looked up.
std::string ScenarioWorld::colleague(const Step& step, std::size_t number) {
  const auto tree = service_tree();
  const auto found = tree.find(step.path);
  const auto sha = found == tree.end() || !found->second ? "" : found->second->sha256;
  if (const auto answer = colleague_on_the_service(step, number, tree); !answer.empty()) return answer;
  const auto answer = change_pass();
  if (answer) return *answer;
  // The next step acts on what the folder shows: give the pass a moment to show the change.
  const auto target = [&] {
    switch (step.kind) {
      case StepKind::colleague_move_to_jones: return "Jones/Docs/" + name_of(step.path);
      case StepKind::colleague_move: return step.target + "/" + name_of(step.path);
      case StepKind::colleague_create: return step.path;
      default: return step.target;
    }
  }();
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
          case StepKind::colleague_folder:
            if (target.empty()) return !fs::exists(at(step.path));
            return fs::exists(at(target));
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

// Returns "" only when the service was changed; other answers make colleague() stop without a
// pass. In each case the fake is changed before the model hears of that change, so when the fake
// throws, the change is not expected.
std::string ScenarioWorld::colleague_on_the_service(const Step& step, std::size_t number,
                                                    const std::map<std::string, std::optional<ServiceDocument>>& tree) {
  if (step.kind == StepKind::colleague_folder) return colleague_on_a_folder(step, tree);
  const auto found = tree.find(step.path);
  const bool creates = step.kind == StepKind::colleague_create;
  if (!creates && (found == tree.end() || !found->second)) return "nothing on the service there";
  // Gives the model the id and hash of each document as it stands before the change, including
  // those the mount has uploaded since the last colleague's step.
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
    if (creates) {
      const auto folder = folder_made_by_a_colleague(folder_of(step.path), number);
      if (!folder) return "its folder could not be made";
      // Step 7 makes document "c7", and a folder needed for it is "cf7", so ids from different
      // steps do not collide.
      const auto id = fmt::format("c{}", number);
      add_document(id, account_of(step.path), name_of(step.path), step.bytes, *folder);
      arriving_at(step.path);
      model_.colleague_created(step.path, id, step.bytes);
      return "";
    }
    const auto [id, sha] = *found->second;
    switch (step.kind) {
      case StepKind::colleague_version:
        drive_->set_content(id, step.bytes);
        // The size and hash are computed from the bytes just set, so what service_tree() reports
        // agrees with the content.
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
      case StepKind::colleague_move: {
        if (!move_on_the_service(id, step.path, step.target)) return "its new folder is not on the service";
        const auto to = step.target + "/" + name_of(step.path);
        arriving_at(to);
        model_.colleague_moved(step.path, id, sha, to);
        break;
      }
      default:
        drive_->trash_item(id);
        model_.colleague_trashed(step.path, id, sha);
    }
  } catch (const std::exception& refused) {
    return fmt::format("the fake refused it: {}", refused.what());
  }
  return "";
}

std::string ScenarioWorld::colleague_on_a_folder(const Step& step,
                                                 const std::map<std::string, std::optional<ServiceDocument>>& tree) {
  const auto folder = folder_id_of(step.path);
  if (!folder) return "no such folder on the service";
  for (const auto& [path, document] : tree) {
    if (document) model_.found_on_the_service(path, document->id, document->sha256);
  }
  try {
    // An empty target trashes the folder and a target under the same parent renames it. Otherwise
    // only the parent changes, so the target has to end in the folder's present name for the
    // model's paths to hold.
    if (step.target.empty()) {
      drive_->trash_item(*folder);
    } else if (folder_of(step.target) == folder_of(step.path)) {
      drive_->rename_item(*folder, name_of(step.target));
    } else if (!move_on_the_service(*folder, step.path, folder_of(step.target))) {
      return "its new folder is not on the service";
    }
  } catch (const std::exception& refused) {
    return fmt::format("the fake refused it: {}", refused.what());
  }
  // Each document below goes with the folder, as a colleague's move or trashing of it.
  for (const auto& [path, document] : tree) {
    // The added slash keeps neighbours out: "Smith/Tax2/a.txt" is not below "Smith/Tax".
    if (!document || !path.starts_with(step.path + "/")) continue;
    if (step.target.empty()) {
      model_.colleague_trashed(path, document->id, document->sha256);
    } else {
      // Swaps the front of the path and keeps the rest: moving "Smith/Tax" to "Smith/Old" takes
      // "Smith/Tax/a.txt" to "Smith/Old" plus "/a.txt".
      model_.colleague_moved(path, document->id, document->sha256, step.target + path.substr(step.path.size()));
    }
  }
  model_.colleague_moved_folder(step.path, step.target.empty() ? std::nullopt : std::optional(step.target));
  return "";
}

// A move within a client and one across clients are different calls on the fake. When the new
// folder is missing it returns false before anything has changed.
bool ScenarioWorld::move_on_the_service(const std::string& id, const std::string& path, const std::string& into) {
  const auto parent = folder_id_of(into);
  if (!parent) return false;
  if (account_of(path) == account_of(into)) {
    drive_->move_item(id, *parent);
  } else {
    drive_->move_to_client(id, account_of(into), *parent);
  }
  return true;
}

// Makes at most one level: the parent must already be a folder item on the service. A client's own
// top folder is not one for folder_id_of, so a missing folder directly below it gives no value.
std::optional<std::string> ScenarioWorld::folder_made_by_a_colleague(const std::string& path, std::size_t number) {
  if (const auto there = folder_id_of(path)) return there;
  const auto parent = folder_id_of(folder_of(path));
  if (!parent) return std::nullopt;
  const auto id = fmt::format("cf{}", number);
  drive_->add_item(folder(id, account_of(path), name_of(path), *parent));
  model_.made_folder(path);
  return id;
}

std::chrono::milliseconds ScenarioWorld::unmount_wait_for(const std::vector<Step>& steps, std::size_t from) {
  // The host learns how it will end only as it is mounted: one that a kill ends waits for
  // nothing then, so that the sends in flight are cut.
  const auto ending = std::find_if(steps.begin() + static_cast<std::ptrdiff_t>(from), steps.end(), [](const Step& step) {
    return step.kind == StepKind::remount || step.kind == StepKind::kill || step.kind == StepKind::emptied_remount;
  });
  // A kill or an emptied remount as the next ending gives 0. A plain remount, or the end of the
  // steps, gives 10 s. Only the first ending from `from` on counts, since later ones belong to
  // later mounts.
  const bool killed = ending != steps.end() && ending->kind != StepKind::remount;
  return killed ? std::chrono::milliseconds(0) : std::chrono::seconds(10);
}

// Serves both remount and kill. They differ only in the wait chosen when the host now ending was
// mounted; here the wait is chosen for the host that follows.
std::string ScenarioWorld::remount_step(const std::vector<Step>& steps, std::size_t from) {
  unmount_cutting_writers();
  unmount_wait_ = unmount_wait_for(steps, from);
  mount_host();
  return host_ ? "" : "mounting failed";
}

std::optional<std::string> ScenarioWorld::change_pass() {
  const auto manager = fp::Manager::manager_for_domain(domain_);
  if (manager == nullptr) return "no manager for the domain";
  // Counted before the signal, so that a feed request made while the signal is being answered
  // still counts as new.
  const auto asked = firm_.requests_for("GET", "/v1/drive/changes").size();
  // Shared with the callback, which may run after the 10 s wait below has given up and this
  // function has returned.
  auto answered = std::make_shared<std::promise<std::optional<fp::Error>>>();
  manager->signal_enumerator_for_container_item_identifier(
      fp::ItemIdentifier(fp::working_set_container_item_identifier),
      [answered](std::optional<fp::Error> error) { answered->set_value(std::move(error)); });
  auto answer = answered->get_future();
  if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return "the signal was not answered";
  if (const auto error = answer.get()) return "the signal failed: " + describe(*error);
  eventually([&] { return firm_.requests_for("GET", "/v1/drive/changes").size() > asked; });
  // A feed request shows that a pass began, not that it finished, so it gets a moment to act on
  // the answer. Success here does not promise that the folder shows a change, which is why
  // colleague() polls for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  return std::nullopt;
}

bool ScenarioWorld::settle() {
  {
    std::scoped_lock lock(faults_->mutex);
    // Ends the passing faults, so that pending work can complete. Lasting refusals of writes and
    // removals stay, and their effects are part of what is checked.
    faults_->outage = 0;
    faults_->call_fault.reset();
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
        // One busy poll starts the count again: four quiet polls, a pending record and a quiet one
        // make 1, not 5.
        quiet_polls = quiet ? quiet_polls + 1 : 0;
        return quiet_polls >= 5;
      },
      std::chrono::seconds(30));
  // One more pass, so that changes made by the last of the work can reach the folder before it is
  // observed.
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
  // Bytes kept aside live in the replica, so after it has been emptied there are none to look for.
  if (!replica_emptied) observed.kept_aside = records(true);
  for (const auto& client : {"Smith", "Jones"}) {
    std::error_code error;
    // The error code overloads keep a failing listing from throwing. The walk ends instead, and
    // the failure is entered under the client's name, where it can be compared like other
    // contents.
    for (fs::recursive_directory_iterator it(drive() / client, error), end; !error && it != end; it.increment(error)) {
      const auto path = fs::relative(it->path(), drive()).string();
      if (it->is_directory()) {
        observed.folder[path] = std::nullopt;
        continue;
      }
      observed.folder[path] = shown_at(it->path()).value_or(unreadable);
    }
    if (error) observed.folder[client] = "(listing failed: " + error.message() + ")";
  }
  look_up(observed);
  // The calls are counted once, when every mount of the scenario has made its own.
  if (replica_emptied) observed.calls = calls_per_item();
  return observed;
}

void ScenarioWorld::look_up(Observed& observed) const {
  const auto size_by_lookup = [&](const std::string& path) -> std::optional<std::int64_t> {
    struct stat status {};
    if (::lstat(at(path).c_str(), &status) != 0) return std::nullopt;
    // A folder is told by -1, which no file size can be, and a name that is not there by no value.
    return S_ISDIR(status.st_mode) ? -1 : status.st_size;
  };
  for (const auto& [path, bytes] : observed.folder) observed.looked_up[path] = size_by_lookup(path);
  // Also asks for files the model expects but the listing did not show, so a listing and a lookup
  // that disagree become visible.
  for (const auto& [path, file] : model_.files()) {
    if (!observed.looked_up.contains(path)) observed.looked_up[path] = size_by_lookup(path);
  }
}

std::map<std::string, std::size_t> ScenarioWorld::calls_per_item() const {
  std::map<std::string, std::size_t> calls;
  for (const auto& request : firm_.requests()) {
    const auto path = std::string(request.path());
    const auto kind = call_kind_of(request);
    // The feed and the listings are read at every pass, as often as the host likes, and a
    // download as often as programs read a file the service will not send (a step polls).
    if (kind.empty() || kind == "feed" || kind == "listings" || kind == "downloads") continue;
    // A new document is told apart by what its creation asks for (its name and folder).
    const auto item = path == "/v1/documents/uploads" ? request.body : path;
    ++calls[fmt::format("{} {} {}", kind, request.method, item)];
  }
  return calls;
}

std::map<std::string, std::optional<ServiceDocument>> ScenarioWorld::service_tree() const {
  std::map<std::string, std::optional<ServiceDocument>> tree;
  for (const auto& client : drive_->clients()) {
    // Filled as the items go by, so a parent has to come before its children; for a parent not yet
    // seen the lookup would give an empty path.
    std::map<std::string, std::string> paths;  // id -> path
    for (const auto& item : drive_->items_of(client.id)) {
      const auto parent = item.parent_id ? paths[*item.parent_id] : client.name;
      auto path = parent + "/" + item.name;
      // Names the service holds twice show under the Drive's numbered names.
      for (int twin = 2; tree.contains(path); ++twin) {
        const auto dot = item.name.rfind('.');
        // The number goes before the last extension: a second "a.txt" shows as "a (2).txt", a
        // third as "a (3).txt". A name whose only dot comes first has no extension, so ".env"
        // becomes ".env (2)".
        const auto stem = dot == std::string::npos || dot == 0 ? item.name : item.name.substr(0, dot);
        const auto extension = stem.size() == item.name.size() ? "" : item.name.substr(stem.size());
        path = fmt::format("{}/{} ({}){}", parent, stem, twin, extension);
      }
      // Stored after the numbering, so what is inside a numbered folder gets its path below the
      // numbered name.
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

// Rebuilds paths from plain names without numbering twins, so of two folders with one path the
// first listed is found. A client's name alone is never matched, since each path built here has a
// slash.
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
    // Searched as text, so a record that does not parse can still be sorted into refused or
    // pending.
    const bool kept_aside = text.find("\"refusal\"") != std::string::npos;
    if (kept_aside != refused) continue;
    // Bytes never closed stay, unsent, until the name is saved or removed: no work owed.
    const auto record = nlohmann::json::parse(text, nullptr, false);
    // A record without "closed" counts as closed, and one that does not parse stays in the list,
    // so damaged work is reported as pending.
    if (!refused && !record.is_discarded() && record.value("closed", true) == false &&
        model_.keeps_unclosed(record.value("name", ""))) {
      continue;
    }
    // For a refused record the result is the bytes kept beside it and not the record: "x.item"
    // leads to the file "x" in the same folder.
    found.push_back(refused ? tq::testing::read_file(replica() / "pending" / entry.path().stem()) : text);
  }
  return found;
}

std::vector<std::string> ScenarioWorld::owed_deletions() const {
  const auto file = replica() / "owed_removals.json";
  // No file means that no deletion is owed. settle() needs this list empty, beside the records and
  // the upload sessions, before it calls the work finished.
  if (!fs::exists(file)) return {};
  // The host writes the list whole, by a rename: it is never seen half written.
  const auto list = nlohmann::json::parse(tq::testing::read_file(file));
  std::vector<std::string> owed;
  for (const auto& removal : list) owed.push_back(removal.dump());
  return owed;
}

std::int64_t ScenarioWorld::upload_sessions() const {
  // Reads the state database directly through a connection of its own, opened for each call, so
  // the count does not rest on what the host says about itself.
  auto db = tq::syncstate::testing::raw_connection(data_dir() / "state.sqlite3");
  return tq::syncstate::testing::int_of(db, "SELECT count(*) FROM upload_sessions");
}

}  // namespace zarvel::drive::testing

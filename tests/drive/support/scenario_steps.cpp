#include "support/scenario_steps.hpp"

#include <algorithm>
#include <iterator>
#include <random>
#include <set>

#include <fmt/format.h>

namespace zarvel::drive::testing {
namespace {

const std::vector<std::string> file_names{"Q1.pdf", "Q2.pdf", "Memo.pdf", "Lease.pdf", "Notes.txt"};

// The generator's own picture of the Drive, as if every step succeeded: only what the next
// step may sensibly name.
class Picture {
 public:
  explicit Picture(std::uint64_t seed) : random_(seed) {
    for (const auto& document : first_documents()) files_.insert(document.path);
    folders_.assign(first_folders().begin(), first_folders().end());
  }

  Step next(std::size_t number) {
    const auto roll = pick(100);
    if (roll < 14) return write(number, StepKind::write);
    if (roll < 20) return write(number, StepKind::append);
    if (roll < 24) return truncate();
    if (roll < 29) return write(number, StepKind::two_writers);
    if (roll < 37) return write(number, StepKind::temp_save);
    if (roll < 49) return rename();
    if (roll < 54) return unlink();
    if (roll < 58) return folder_step();
    if (roll < 61) return refused_write(number);
    if (roll < 67) return outage();
    if (roll < 70) return {.kind = StepKind::slow_uploads, .size = 200 + pick(4) * 100};
    if (roll < 84) return colleague(number);
    if (roll < 90) return {.kind = StepKind::change_pass};
    if (roll < 95) return {.kind = StepKind::remount};
    return {.kind = StepKind::kill};
  }

 private:
  std::size_t pick(std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_); }
  template <class C>
  const auto& any_of(const C& choices) {
    return *std::next(choices.begin(), static_cast<std::ptrdiff_t>(pick(choices.size())));
  }
  bool usable(const std::string& path) const { return !retired_.contains(path); }

  std::string any_path() {
    for (;;) {
      auto path = any_of(folders_) + "/" + any_of(file_names);
      if (usable(path)) return path;
    }
  }
  // A file that is there, or a new path when none is.
  std::string existing_file() { return files_.empty() ? any_path() : any_of(files_); }

  Step write(std::size_t number, StepKind kind) {
    const bool rewrites = kind != StepKind::write || pick(2) == 0;
    auto path = rewrites ? existing_file() : any_path();
    files_.insert(path);
    const auto bytes = fmt::format("{} of step {}", kind == StepKind::append ? "appended" : "written", number);
    return {.kind = kind, .path = std::move(path), .bytes = bytes, .other_bytes = fmt::format("second {}", number)};
  }

  Step truncate() { return {.kind = StepKind::truncate, .path = existing_file(), .size = pick(6)}; }

  Step rename() {
    auto from = existing_file();
    auto to = any_path();
    if (to == from) to = folder_of(from) + "/Renamed.pdf";
    files_.erase(from);
    files_.insert(to);
    return {.kind = StepKind::rename, .path = std::move(from), .target = std::move(to)};
  }

  Step unlink() {
    auto path = existing_file();
    files_.erase(path);
    return {.kind = StepKind::unlink, .path = std::move(path)};
  }

  Step folder_step() {
    const auto parent = any_of(first_folders());
    const auto sub = parent + "/Sub";
    const bool has_files = std::ranges::any_of(files_, [&](const auto& file) { return folder_of(file) == sub; });
    if (std::ranges::find(folders_, sub) == folders_.end()) {
      folders_.push_back(sub);
      return {.kind = StepKind::mkdir, .path = sub};
    }
    if (has_files) return {.kind = StepKind::change_pass};
    std::erase(folders_, sub);
    return {.kind = StepKind::rmdir, .path = sub};
  }

  Step refused_write(std::size_t number) {
    auto path = pick(2) == 0 ? existing_file() : any_of(folders_) + fmt::format("/Kept{}.pdf", number);
    files_.erase(path);
    retired_.insert(path);
    return {.kind = StepKind::refused_write, .path = std::move(path), .bytes = fmt::format("refused at step {}", number)};
  }

  Step outage() {
    outage_ = !outage_;
    if (!outage_) return {.kind = StepKind::service_back};
    return {.kind = StepKind::outage, .status = pick(2) == 0 ? 429 : 503};
  }

  Step colleague(std::size_t number) {
    auto path = existing_file();
    switch (pick(5)) {
      case 0:
        files_.erase(path);
        return {.kind = StepKind::colleague_trash, .path = std::move(path)};
      case 1: {
        files_.erase(path);
        auto target = folder_of(path) + fmt::format("/Theirs{}.pdf", number);
        files_.insert(target);
        return {.kind = StepKind::colleague_rename, .path = std::move(path), .target = std::move(target)};
      }
      case 2:
        files_.erase(path);
        files_.insert("Jones/Docs/" + name_of(path));
        return {.kind = StepKind::colleague_move_to_jones, .path = std::move(path)};
      default:
        return {.kind = StepKind::colleague_version, .path = std::move(path),
                .bytes = fmt::format("colleague's version of step {}", number)};
    }
  }

  std::mt19937_64 random_;
  std::set<std::string> files_;
  std::vector<std::string> folders_;
  std::set<std::string> retired_;  // refused for good: no step names them again
  bool outage_ = false;
};

}  // namespace

const std::vector<FirstDocument>& first_documents() {
  static const std::vector<FirstDocument> documents{
      {"d1", "Smith/Tax/Q1.pdf", "first Q1"}, {"d2", "Smith/Tax/Q2.pdf", "first Q2"},
      {"d3", "Jones/Docs/Lease.pdf", "first lease"}};
  return documents;
}

const std::vector<std::string>& first_folders() {
  static const std::vector<std::string> folders{"Smith/Tax", "Jones/Docs"};
  return folders;
}

std::vector<Step> generate_steps(std::uint64_t seed, std::size_t fewest, std::size_t most) {
  Picture picture(seed);
  std::mt19937_64 sizing(seed);
  const auto count = std::uniform_int_distribution<std::size_t>(fewest, most)(sizing);
  std::vector<Step> steps;
  for (std::size_t number = 1; number <= count; ++number) steps.push_back(picture.next(number));
  return steps;
}

std::string describe(const Step& step) {
  switch (step.kind) {
    case StepKind::write: return fmt::format("write \"{}\" to {}", step.bytes, step.path);
    case StepKind::append: return fmt::format("append \"{}\" to {}", step.bytes, step.path);
    case StepKind::truncate: return fmt::format("truncate {} to {} bytes", step.path, step.size);
    case StepKind::two_writers:
      return fmt::format("two writers on {}: \"{}\" then \"{}\" at offset 0", step.path, step.bytes, step.other_bytes);
    case StepKind::temp_save: return fmt::format("save \"{}\" to {} through a temporary name", step.bytes, step.path);
    case StepKind::rename: return fmt::format("rename {} -> {}", step.path, step.target);
    case StepKind::unlink: return fmt::format("unlink {}", step.path);
    case StepKind::mkdir: return fmt::format("mkdir {}", step.path);
    case StepKind::rmdir: return fmt::format("rmdir {}", step.path);
    case StepKind::refused_write: return fmt::format("write \"{}\" to {}, refused 422 for good", step.bytes, step.path);
    case StepKind::outage: return fmt::format("the service answers edits {} from now", step.status);
    case StepKind::service_back: return "the service is back";
    case StepKind::slow_uploads: return fmt::format("uploads take {} ms from now", step.size);
    case StepKind::colleague_version: return fmt::format("a colleague saves \"{}\" as {}", step.bytes, step.path);
    case StepKind::colleague_rename: return fmt::format("a colleague renames {} -> {}", step.path, step.target);
    case StepKind::colleague_move_to_jones: return fmt::format("a colleague moves {} to Jones/Docs", step.path);
    case StepKind::colleague_trash: return fmt::format("a colleague trashes {}", step.path);
    case StepKind::change_pass: return "a change pass is signalled";
    case StepKind::remount: return "remount";
    case StepKind::kill: return "kill: unmount cutting the sends in flight, mount again";
  }
  return "?";
}

std::string describe(const std::vector<Step>& steps) {
  std::string lines;
  for (std::size_t i = 0; i < steps.size(); ++i) lines += fmt::format("  {:2}. {}\n", i + 1, describe(steps[i]));
  return lines;
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace zarvel::drive::testing

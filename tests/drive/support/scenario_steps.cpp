/*
 * Turns a seed into a list of steps for the mounted Drive, and puts steps into words.
 * generate_steps() draws a length, then asks one Picture for step after step; a step that makes,
 * moves or removes something also updates the picture's sets of paths, from which later steps take
 * their names. The randomness comes from engines seeded with the caller's number, so the count and
 * order of draws tie a seed to its list: a changed threshold, an extra draw or a reordered name
 * table gives old seeds other lists. Both generators use helpers such as write() and rename(), so
 * a draw meant for the widened one must stay off the first one's path.
 */
#include "support/scenario_steps.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <random>
#include <set>

#include <fmt/format.h>

namespace zarvel::drive::testing {
namespace {

// Names are drawn by index, so adding or reordering entries changes what the first generator's
// seeds produce. The widened table repeats these five at its front and adds nine more; its longest
// name is 247 + 4 = 251 bytes, just under the 255 that Linux file systems commonly allow.
const std::vector<std::string> file_names{"Q1.pdf", "Q2.pdf", "Memo.pdf", "Lease.pdf", "Notes.txt"};
// The names any Linux folder holds that programs make: a case twin, a colon, one word composed
// and decomposed, a tab, editors' lock and backup files, and one near the longest a name may be.
const std::vector<std::string> widened_file_names{
    "Q1.pdf",        "Q2.pdf",      "Memo.pdf",         "Lease.pdf",        "Notes.txt",
    "q1.pdf",        "Re: Q2.pdf",  "Caf\u00e9.pdf",     "Cafe\u0301.pdf",    "Tab\tname.txt",
    ".~lock.Memo.pdf#", "Memo.pdf~", ".Memo.pdf.swp", std::string(247, 'L') + ".pdf"};

// The generator's own picture of the Drive, as if every step succeeded: only what the next
// step may sensibly name.
class Picture {
 public:
  // `widened_` has to be initialised before `names_`, which reads it; members are initialised in
  // the order they are declared, not in the order written here.
  Picture(std::uint64_t seed, Generator generator)
      : random_(seed),
        widened_(generator == Generator::widened),
        names_(widened_ ? widened_file_names : file_names) {
    for (const auto& document : first_documents()) files_.insert(document.path);
    folders_.assign(first_folders().begin(), first_folders().end());
  }

  // One roll from 0 to 99 is tested against rising limits, so a kind's share is the gap between
  // its limit and the one before: 36 gives a temp_save (29 to 36, 8 in 100) and 37 a rename (37 to
  // 48, 12 in 100). Moving one limit changes two shares.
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
    // 200, 300, 400 or 500 milliseconds.
    if (roll < 70) return {.kind = StepKind::slow_uploads, .size = 200 + pick(4) * 100};
    if (roll < 84) return colleague(number);
    if (roll < 90) return {.kind = StepKind::change_pass};
    if (roll < 95) return {.kind = StepKind::remount};
    return {.kind = StepKind::kill};
  }

  // Works as next() does, with its own limits and with steps that hold files open, fail single
  // kinds of calls or act on whole folders. A step that finds nothing suitable falls back to
  // another kind, so the real shares differ a little from the gaps between limits.
  Step next_widened(std::size_t number) {
    const auto roll = pick(100);
    if (roll < 9) return write(number, StepKind::write);
    if (roll < 12) return write(number, StepKind::append);
    if (roll < 14) return truncate();
    if (roll < 17) return write(number, StepKind::two_writers);
    if (roll < 22) return write(number, StepKind::temp_save);
    if (roll < 26) return in_place(number);
    if (roll < 32) return held(number);
    if (roll < 40) return pick(5) == 0 ? folder_rename(number) : rename();
    if (roll < 44) return unlink();
    if (roll < 48) return folder_step();
    if (roll < 51) return refused_write(number);
    if (roll < 54) return refused_removal();
    if (roll < 59) return fault();
    if (roll < 61) return {.kind = StepKind::slow_uploads, .size = 200 + pick(4) * 100};
    if (roll < 63) return {.kind = StepKind::dropped_uploads, .size = 1 + pick(3)};
    if (roll < 79) return widened_colleague(number);
    if (roll < 85) return {.kind = StepKind::change_pass};
    // Rolls of 85 and more all unmount, which ends what programs hold open. Without the clearing,
    // later steps would go on avoiding these paths, and held() could release a file that no
    // program has open. The files themselves stay in the picture.
    held_.clear();
    if (roll < 91) return {.kind = StepKind::remount};
    return {.kind = roll < 98 ? StepKind::kill : StepKind::emptied_remount};
  }

 private:
  // Gives 0 to below - 1, both included. `below` must be at least 1, since 0 - 1 wraps round to
  // the largest std::size_t.
  std::size_t pick(std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random_); }
  template <class C>
  const auto& any_of(const C& choices) {
    // The result refers into `choices`, so callers copy it before they erase from that container,
    // as held() does. `choices` must not be empty; `folders_` qualifies because the first folders
    // are not removed from it. A set is walked in sorted order, which keeps the draw repeatable.
    return *std::next(choices.begin(), static_cast<std::ptrdiff_t>(pick(choices.size())));
  }
  bool usable(const std::string& path) const { return !retired_.contains(path) && !held_.contains(path); }
  // The added slash keeps a sibling with a longer name out: a file held in Smith/Tax/Box12 does
  // not count as held in Smith/Tax/Box1.
  bool holds_open_in(const std::string& folder) const {
    return std::ranges::any_of(held_, [&](const auto& path) { return path.starts_with(folder + "/"); });
  }

  // Draws again until the path is neither retired nor held, so it needs at least one usable name
  // to end. The result may be a file that already exists, which makes a write an overwrite and a
  // rename a replacement.
  std::string any_path() {
    for (;;) {
      auto path = any_of(folders_) + "/" + any_of(names_);
      if (usable(path)) return path;
    }
  }
  // A file that is there, or a new path when none is.
  std::string existing_file() { return files_.empty() ? any_path() : any_of(files_); }
  // The same, but none a program holds open.
  std::string free_file() {
    // Copied into a vector so that the draw is made among the free files alone. When every file is
    // held, or there is none, the path returned may name nothing, and a step that needs a file
    // there then fails as a program's would.
    std::vector<std::string> free;
    std::ranges::copy_if(files_, std::back_inserter(free), [&](const auto& path) { return !held_.contains(path); });
    return free.empty() ? any_path() : any_of(free);
  }

  // Serves four kinds. Only a plain write draws whether to take any path or an existing file; for
  // the others the short circuit skips that draw. Steps that replace the file or open it twice
  // avoid held paths, while an append or a plain write may land on a held file.
  Step write(std::size_t number, StepKind kind) {
    const bool rewrites = kind != StepKind::write || pick(2) == 0;
    const bool replaces_the_file = kind == StepKind::temp_save || kind == StepKind::two_writers;
    auto path = !rewrites ? any_path() : replaces_the_file && !held_.empty() ? free_file() : existing_file();
    files_.insert(path);
    // The step number makes each content distinct, so a file's bytes tell which step wrote them.
    // For two writers at step 7, "second 7" (8 bytes) covers only the start of "written of step 7"
    // (17 bytes), so the order of the writes shows in the result.
    const auto bytes = fmt::format("{} of step {}", kind == StepKind::append ? "appended" : "written", number);
    return {.kind = kind, .path = std::move(path), .bytes = bytes, .other_bytes = fmt::format("second {}", number)};
  }

  // 0 to 5 bytes, less than the shortest first document, "first Q1" with 8, so a first cut of such
  // a document takes something away.
  Step truncate() { return {.kind = StepKind::truncate, .path = free_file(), .size = pick(6)}; }

  Step rename() {
    auto from = free_file();
    auto to = any_path();
    // any_path() can return the very file being renamed. "Renamed.pdf" is in neither name table,
    // so it must differ from a `from` that any_path() also drew.
    if (to == from) to = folder_of(from) + "/Renamed.pdf";
    files_.erase(from);
    files_.insert(to);
    return {.kind = StepKind::rename, .path = std::move(from), .target = std::move(to)};
  }

  Step unlink() {
    auto path = free_file();
    files_.erase(path);
    return {.kind = StepKind::unlink, .path = std::move(path)};
  }

  // Works on one folder, Sub, below a first folder: makes it when absent, removes it when empty.
  // When it has files, the first generator settles for a change pass, while the widened one clears
  // the folder unless a program holds a file in it. Looking at direct children is enough, because
  // later folders are always placed directly below a first one.
  Step folder_step() {
    const auto parent = any_of(first_folders());
    const auto sub = parent + "/Sub";
    const bool has_files = std::ranges::any_of(files_, [&](const auto& file) { return folder_of(file) == sub; });
    if (std::ranges::find(folders_, sub) == folders_.end()) {
      folders_.push_back(sub);
      return {.kind = StepKind::mkdir, .path = sub};
    }
    // Must come before the erasure below, or the picture would lose a folder that no step removed.
    if (has_files && (!widened_ || holds_open_in(sub))) return {.kind = StepKind::change_pass};
    std::erase(folders_, sub);
    if (!has_files) return {.kind = StepKind::rmdir, .path = sub};
    std::erase_if(files_, [&](const auto& file) { return folder_of(file) == sub; });
    return {.kind = StepKind::clear_folder, .path = sub};
  }

  Step refused_write(std::size_t number) {
    auto path = pick(2) == 0 ? free_file() : any_of(folders_) + fmt::format("/Kept{}.pdf", number);
    // The refused file leaves the picture and its path is retired, so any_path() does not offer it
    // again. For a new Kept name the erase does nothing; the step number keeps such names from
    // meeting an earlier one.
    files_.erase(path);
    retired_.insert(path);
    // The first generator leaves 0, which stands for 422, and makes no draw here, so its seeds
    // keep their lists.
    const int status = !widened_ ? 0 : std::array{403, 422}[pick(2)];
    return {.kind = StepKind::refused_write,
            .path = std::move(path),
            .bytes = fmt::format("refused at step {}", number),
            .status = status};
  }

  // The folders below the first ones, which the user or a colleague made.
  std::vector<std::string> later_folders() const {
    std::vector<std::string> later;
    std::ranges::copy_if(folders_, std::back_inserter(later), [](const auto& folder) {
      return std::ranges::find(first_folders(), folder) == first_folders().end();
    });
    return later;
  }

  // Every file and folder at or below `from` moved to `to`; below nothing when `to` is empty.
  void move_folder(const std::string& from, const std::string& to) {
    // Built anew because the elements of a std::set cannot be changed in place. Moving
    // Smith/Tax/Sub to Smith/Tax/Box7 turns Smith/Tax/Sub/Q1.pdf into `to` plus what follows the
    // first 13 characters, "/Q1.pdf".
    std::set<std::string> files;
    for (const auto& file : files_) {
      if (!file.starts_with(from + "/")) files.insert(file);
      else if (!to.empty()) files.insert(to + file.substr(from.size()));
    }
    files_ = std::move(files);
    // `from` must be the caller's own copy: a reference to an element of `folders_` would change
    // while the erasure compares against it. No deeper folder needs moving, as later folders are
    // not nested in one another.
    std::erase(folders_, from);
    if (!to.empty()) folders_.push_back(to);
  }

  // Falls back to renaming a file when there is no later folder, or when the one drawn has a file
  // held open, whose path in `held_` would otherwise go stale. The step number keeps the Box name
  // new.
  Step folder_rename(std::size_t number) {
    const auto later = later_folders();
    if (later.empty()) return rename();
    const auto from = any_of(later);
    if (holds_open_in(from)) return rename();
    auto to = folder_of(from) + fmt::format("/Box{}", number);
    move_folder(from, to);
    return {.kind = StepKind::rename, .path = from, .target = std::move(to)};
  }

  Step in_place(std::size_t number) {
    auto path = existing_file();
    files_.insert(path);
    if (pick(2) == 0) {
      // The offset is 0 to 11. In "first Q1", 8 bytes long, offset 3 overwrites the middle, 8
      // extends the file, and 10 leaves a gap that reads as zero bytes.
      return {.kind = StepKind::pwrite, .path = std::move(path), .bytes = fmt::format("in place {}", number),
              .size = pick(12)};
    }
    return {.kind = StepKind::truncate_write, .path = std::move(path), .bytes = fmt::format("after a cut {}", number),
            .size = pick(6)};
  }

  Step held(std::size_t number) {
    // At most two files are held at once: with none held the step opens one, with one held it
    // opens or releases with equal chance, and with two it must release.
    if (held_.size() >= 2 || (!held_.empty() && pick(2) == 0)) {
      auto path = any_of(held_);
      held_.erase(path);
      return {.kind = StepKind::release, .path = std::move(path)};
    }
    auto path = pick(2) == 0 ? free_file() : any_path();
    files_.insert(path);
    // A held path goes into `files_` as well. Steps that take a file away start from a free one,
    // so `held_` stays within `files_`; folder_step() relies on this when it removes an empty
    // folder without asking about held files.
    held_.insert(path);
    return {.kind = StepKind::held_write, .path = std::move(path), .bytes = fmt::format("held at step {}", number),
            .size = pick(2)};
  }

  Step refused_removal() {
    // The picture keeps the file as it is, so later steps may still try to delete, move or rename
    // it and meet the refusal.
    return {.kind = StepKind::refused_removal, .path = free_file(), .status = std::array{403, 409, 422}[pick(3)]};
  }

  Step fault() {
    // Faults alternate with recoveries: the first call starts one, the next ends it. A new fault
    // is a general outage one time in four, otherwise it hits a single kind of call.
    outage_ = !outage_;
    if (!outage_) return {.kind = StepKind::service_back};
    if (pick(4) == 0) return {.kind = StepKind::outage, .status = pick(2) == 0 ? 429 : 503};
    const auto& kind = any_of(call_kinds());
    // Edits are refused for good by the steps that say so; reads may be refused any way.
    const bool reads = kind == "listings" || kind == "feed" || kind == "downloads";
    const int status = reads ? std::array{0, 401, 403, 404, 409, 422, 429, 500, 503}[pick(9)]
                             : std::array{0, 401, 429, 500, 503}[pick(5)];
    return {.kind = StepKind::call_fault, .target = kind, .status = status};
  }

  Step widened_colleague(std::size_t number) {
    // Drawn before the case is chosen, even for the cases that do not use it, so it takes part in
    // the sequence of draws. A free file is used so that a trashing, rename or move does not take
    // away one that a program holds.
    auto path = free_file();
    const auto bytes = fmt::format("colleague's version of step {}", number);
    switch (pick(8)) {
      case 0:
        files_.erase(path);
        return {.kind = StepKind::colleague_trash, .path = std::move(path)};
      case 1: {
        // Onto any name of the folder, one the user has included.
        auto target = folder_of(path) + "/" + any_of(names_);
        if (target == path) target = folder_of(path) + fmt::format("/Theirs{}.pdf", number);
        files_.erase(path);
        files_.insert(target);
        return {.kind = StepKind::colleague_rename, .path = std::move(path), .target = std::move(target)};
      }
      case 2: {
        auto target = any_of(folders_);
        if (target == folder_of(path)) return {.kind = StepKind::colleague_trash, .path = std::move(path)};
        files_.erase(path);
        files_.insert(target + "/" + name_of(path));
        return {.kind = StepKind::colleague_move, .path = std::move(path), .target = std::move(target)};
      }
      case 3: {
        // Into a folder of its own now and then, which the colleague makes first.
        const auto folder = pick(3) == 0 ? any_of(first_folders()) + "/Shared" : any_of(folders_);
        if (std::ranges::find(folders_, folder) == folders_.end()) folders_.push_back(folder);
        auto created = folder + "/" + any_of(names_);
        files_.insert(created);
        return {.kind = StepKind::colleague_create, .path = std::move(created), .bytes = bytes};
      }
      case 4: return colleague_folder(number);
      // Cases 5 to 7, so a new version comes up three times in eight.
      default: return {.kind = StepKind::colleague_version, .path = std::move(path), .bytes = bytes};
    }
  }

  // Trashes, renames or moves a later folder, each one time in three; with none there, or one
  // holding an open file, it becomes a change pass.
  Step colleague_folder(std::size_t number) {
    const auto later = later_folders();
    if (later.empty()) return {.kind = StepKind::change_pass};
    auto folder = any_of(later);
    if (holds_open_in(folder)) return {.kind = StepKind::change_pass};
    std::string target;
    switch (pick(3)) {
      case 0: break;
      case 1: target = folder_of(folder) + fmt::format("/Theirs{}", number); break;
      default: {
        const auto& into = any_of(first_folders());
        target = into + "/" + name_of(folder);
        // A move to the folder's own parent would change nothing, and one onto a known folder
        // would merge two in the picture. With Smith/Tax/Sub and Jones/Docs/Sub both there, moving
        // the first to Jones gives Smith/Tax/Theirs7 at step 7 instead.
        if (into == folder_of(folder) || std::ranges::find(folders_, target) != folders_.end()) {
          target = folder_of(folder) + fmt::format("/Theirs{}", number);
        }
      }
    }
    move_folder(folder, target);
    return {.kind = StepKind::colleague_folder, .path = std::move(folder), .target = std::move(target)};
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
        // The erase has to come first: for a file already in Jones/Docs both lines name the same
        // path, and the other order would drop it from the picture.
        files_.erase(path);
        files_.insert("Jones/Docs/" + name_of(path));
        return {.kind = StepKind::colleague_move_to_jones, .path = std::move(path)};
      default:
        return {.kind = StepKind::colleague_version, .path = std::move(path),
                .bytes = fmt::format("colleague's version of step {}", number)};
    }
  }

  // Shared by all the draws of a list, so each draw shifts the ones after it.
  std::mt19937_64 random_;
  const bool widened_;
  const std::vector<std::string>& names_;
  std::set<std::string> files_;
  std::vector<std::string> folders_;
  std::set<std::string> retired_;  // refused for good: no step names them again
  std::set<std::string> held_;     // open in a program: written, never renamed or removed
  // Whether the last fault drawn is still in force, as outage() and fault() toggle it. Remounts
  // and kills leave it alone, since the fault belongs to the service.
  bool outage_ = false;
};

}  // namespace

// Built on the first call and kept until the program ends, so the reference stays valid. The paths
// should lie in first_folders(), as the picture starts from both lists.
const std::vector<FirstDocument>& first_documents() {
  static const std::vector<FirstDocument> documents{
      {"d1", "Smith/Tax/Q1.pdf", "first Q1"}, {"d2", "Smith/Tax/Q2.pdf", "first Q2"},
      {"d3", "Jones/Docs/Lease.pdf", "first lease"}};
  return documents;
}

// Besides being the starting folders, these are the ones the picture treats as permanent:
// later_folders() leaves them out, so no step renames, moves or removes them.
const std::vector<std::string>& first_folders() {
  static const std::vector<std::string> folders{"Smith/Tax", "Jones/Docs"};
  return folders;
}

// fault() picks by position and compares "listings", "feed" and "downloads" by text to allow them
// more statuses, so a kind renamed here must be renamed there too.
const std::vector<std::string>& call_kinds() {
  static const std::vector<std::string> kinds{"uploads", "deletions", "moves", "renames", "listings", "feed", "downloads"};
  return kinds;
}

std::vector<Step> generate_steps(std::uint64_t seed, Generator generator, std::size_t fewest, std::size_t most) {
  Picture picture(seed, generator);
  // A second engine with the same seed draws the length, so the bounds do not disturb the
  // picture's draws: for one seed and generator, a longer list begins with the same steps as a
  // shorter one. `fewest` must not exceed `most`.
  std::mt19937_64 sizing(seed);
  const auto count = std::uniform_int_distribution<std::size_t>(fewest, most)(sizing);
  std::vector<Step> steps;
  for (std::size_t number = 1; number <= count; ++number) {
    steps.push_back(generator == Generator::first ? picture.next(number) : picture.next_widened(number));
  }
  return steps;
}

std::string describe(const Step& step) {
  // Without a default case, a compiler that warns about unhandled enumerators points out a new
  // kind left out here; at run time such a kind would print "?".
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
    case StepKind::refused_write:
      return fmt::format("write \"{}\" to {}, refused {} for good", step.bytes, step.path,
                         step.status == 0 ? 422 : step.status);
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
    case StepKind::held_write:
      return fmt::format("a program opens {}{}, writes \"{}\" and keeps it open", step.path,
                         step.size == 1 ? " to append" : "", step.bytes);
    case StepKind::release: return fmt::format("the program holding {} closes it", step.path);
    case StepKind::pwrite: return fmt::format("write \"{}\" in place at offset {} of {}", step.bytes, step.size, step.path);
    case StepKind::truncate_write:
      return fmt::format("cut {} to {} bytes, then write \"{}\" there", step.path, step.size, step.bytes);
    case StepKind::call_fault:
      return step.status == 0 ? fmt::format("the service cuts the connection of {} from now", step.target)
                              : fmt::format("the service answers {} {} from now", step.target, step.status);
    case StepKind::dropped_uploads: return fmt::format("the next {} uploads' connections are cut", step.size);
    case StepKind::refused_removal:
      return fmt::format("the service refuses deletions, moves and renames of {} {} for good", step.path, step.status);
    case StepKind::clear_folder: return fmt::format("unlink every file of {}, then rmdir it", step.path);
    case StepKind::colleague_create: return fmt::format("a colleague makes \"{}\" at {}", step.bytes, step.path);
    case StepKind::colleague_move: return fmt::format("a colleague moves {} into {}", step.path, step.target);
    case StepKind::emptied_remount: return "kill, and mount again over an emptied replica";
    case StepKind::colleague_folder:
      return step.target.empty() ? fmt::format("a colleague trashes the folder {}", step.path)
                                 : fmt::format("a colleague moves the folder {} -> {}", step.path, step.target);
  }
  return "?";
}

std::string describe(const std::vector<Step>& steps) {
  std::string lines;
  // Numbers start at 1, as in generate_steps(), and are padded to two places so that 9 and 10 line
  // up. Once steps are dropped from a list, these numbers shift while the contents still name the
  // original step.
  for (std::size_t i = 0; i < steps.size(); ++i) lines += fmt::format("  {:2}. {}\n", i + 1, describe(steps[i]));
  return lines;
}

// "Smith/Tax/Q1.pdf" splits into "Smith/Tax" and "Q1.pdf". Without a slash both functions return
// the whole path: rfind gives npos, which means "to the end" here and becomes 0 after the + 1 in
// name_of().
std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }
std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace zarvel::drive::testing

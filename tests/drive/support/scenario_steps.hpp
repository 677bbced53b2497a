#pragma once

// What happens to the mounted Drive in a randomized scenario: what programs do to its files,
// what the service and the colleagues do meanwhile, and the host's remounts and kills. A list
// of steps is made from a seed alone, never from what the mount answered, so that a seed
// names one list and a list with steps dropped still runs (a step on a file that is not there
// fails as a program's would, and says so).
//
// Paths are relative to the mount: "Smith/Tax/Q1.pdf". The service holds at the start two
// clients, Smith with the folder Tax and Jones with the folder Docs, and the documents
// `first_documents()` lists.

#include <cstdint>
#include <string>
#include <vector>

namespace zarvel::drive::testing {

enum class StepKind {
  // A program's: open (creating), write, close.
  write,
  append,
  // Cut to `size` bytes.
  truncate,
  // Two descriptors opened on one file; `bytes` written through the first, `other_bytes` at the
  // same offset through the second, then both closed, the first first.
  two_writers,
  // `bytes` written to a temporary name beside the file, which is then renamed over it.
  temp_save,
  rename,
  unlink,
  mkdir,
  rmdir,
  // A write that the service refuses for good (`status`; 0: 422) from then on: the file's
  // creation or new version at `path`.
  refused_write,
  // The service answers every edit `status` (429 or 503) until it is back.
  outage,
  service_back,
  // Each upload's bytes take `size` milliseconds to arrive, until the service settles.
  slow_uploads,
  // A colleague, on the service: a new version `bytes` of the document at `path`, a rename of
  // it to `target` (in the same folder), its move to Jones/Docs, or its trashing.
  colleague_version,
  colleague_rename,
  colleague_move_to_jones,
  colleague_trash,
  // The host is told the working set changed.
  change_pass,
  remount,
  // Unmounted without waiting for the sends in flight, as close to a kill as the host allows.
  kill,

  // Drawn by the widened generator only.
  // A program opens `path` (truncating it; appending when `size` is 1), writes `bytes` and
  // keeps it open across the next steps, until a `release` of the path, a remount or a kill.
  held_write,
  release,
  // In place: `bytes` written at offset `size`; or the file cut to `size`, then `bytes`
  // written from there.
  pwrite,
  truncate_write,
  // The service answers the calls of kind `target` (call_kinds()) `status` (0: it cuts the
  // connection before answering) until it is back.
  call_fault,
  // The connections of the next `size` uploads' bytes are cut once the bytes arrived.
  dropped_uploads,
  // The service refuses for good (`status`) every deletion, move and rename of the document at
  // `path` from then on.
  refused_removal,
  // Every file of the folder `path` unlinked, then the folder removed, at once.
  clear_folder,
  // A colleague, on the service: a new document `bytes` at `path`; a move of the document at
  // `path` into the folder `target` (of any client); the folder at `path` renamed or moved to
  // `target`, or trashed when there is none.
  colleague_create,
  colleague_move,
  colleague_folder,
  // Unmounted as a kill does, and mounted again over an emptied replica: what the host still
  // owed the service is lost.
  emptied_remount,
};

// Which list of steps a seed names: the first generator's, kept for the seeds named with it,
// or the widened one's, which draws every kind of step.
enum class Generator { first, widened };

// The kinds of calls a `call_fault` names: "uploads", "deletions", "moves", "renames",
// "listings", "feed", "downloads".
const std::vector<std::string>& call_kinds();

struct Step {
  StepKind kind;
  std::string path{};
  std::string target{};  // of a rename
  std::string bytes{};
  std::string other_bytes{};
  int status = 0;          // of an outage or a refusal
  std::size_t size = 0;    // of a truncation; offset of a pwrite; milliseconds of a slow upload
};

// A document the service holds before the first step.
struct FirstDocument {
  std::string id;
  std::string path;
  std::string bytes;
};
const std::vector<FirstDocument>& first_documents();
// The folders a user's file may be in, before any mkdir.
const std::vector<std::string>& first_folders();

// Between `fewest` and `most` steps.
std::vector<Step> generate_steps(std::uint64_t seed, Generator generator = Generator::first, std::size_t fewest = 10,
                                 std::size_t most = 25);

// One line: "rename Smith/Tax/Q2.pdf -> Jones/Docs/Q2.pdf".
std::string describe(const Step& step);
// Numbered lines, one per step.
std::string describe(const std::vector<Step>& steps);

// The folder of a path, and its last name.
std::string folder_of(const std::string& path);
std::string name_of(const std::string& path);

}  // namespace zarvel::drive::testing

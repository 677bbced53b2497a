/*
 * Compares what the model expects with one observed snapshot and turns each mismatch into a line
 * of text. broken_rules hands both to six checks in turn, and each appends to one shared vector,
 * so a run reports what every check finds instead of stopping at the first breach. The checks read
 * only their arguments and never each other's lines, so their order decides nothing but the order
 * of the report. Contents on the service are known by SHA-256 only, so expected bytes are hashed
 * before they are compared there, while the folder and the bytes kept aside are compared directly.
 */
#include "support/scenario_checks.hpp"

#include <algorithm>
#include <regex>

#include <fmt/format.h>

#include "support/scenario_steps.hpp"
#include "tq/base/sha256.hpp"

namespace zarvel::drive::testing {
namespace {

using Broken = std::vector<std::string>;

// Quotes set a file with no bytes, shown as "", apart from no value at all, shown as the bare
// word.
std::string shown(const std::optional<std::string>& bytes) {
  return bytes ? fmt::format("\"{}\"", *bytes) : "nothing";
}

// What the service holds at a path, readably.
std::string held(const Observed& observed, const std::string& path) {
  const auto found = observed.service.find(path);
  if (found == observed.service.end()) return "nothing";
  if (!found->second) return "a folder";
  return fmt::format("document {} (sha {})", found->second->id, found->second->sha256.substr(0, 8));
}

// False for a path the service lacks and for a folder, which carries no document to compare.
bool on_the_service(const Observed& observed, const std::string& path, const std::string& bytes) {
  const auto found = observed.service.find(path);
  return found != observed.service.end() && found->second && found->second->sha256 == tq::base::sha256_hex(bytes);
}

// The path plays no part, so bytes that now sit under a numbered or moved name still count as
// surviving.
bool anywhere(const Observed& observed, const std::string& bytes) {
  const auto sha = tq::base::sha256_hex(bytes);
  const bool served = std::ranges::any_of(observed.service, [&](const auto& entry) {
    return entry.second && entry.second->sha256 == sha;
  });
  return served || (observed.kept_aside && std::ranges::count(*observed.kept_aside, bytes) > 0);
}

void last_closed_bytes(const ScenarioModel& model, const Observed& observed, Broken& broken) {
  for (const auto& [path, file] : model.files()) {
    // Only an agreed name promises exact contents. What a contested name must not lose is checked
    // through survivors() below.
    if (file.state != FileState::agreed) continue;
    if (!on_the_service(observed, path, file.bytes)) {
      broken.push_back(fmt::format("(a) {}: the user last had \"{}\", the service holds {}", path, file.bytes,
                                   held(observed, path)));
    }
    const auto found = observed.folder.find(path);
    // An absent path and a folder both give an empty optional, which differs from every string, so
    // an expected file of zero bytes is still reported when it is missing.
    const auto folder = found == observed.folder.end() ? std::nullopt : found->second;
    if (folder != file.bytes) {
      broken.push_back(fmt::format("(a) {}: the user last had \"{}\", the folder shows {}", path, file.bytes,
                                   found == observed.folder.end() ? "nothing" : shown(folder)));
    }
  }
  // Bytes kept aside live in the replica, and go with it when it is emptied.
  if (!observed.kept_aside) return;
  // Presence is enough: the same bytes refused twice are satisfied by a single kept copy.
  for (const auto& kept : model.kept_aside()) {
    if (std::ranges::count(*observed.kept_aside, kept) == 0) {
      broken.push_back(fmt::format("(a) \"{}\", refused for good, is not kept aside", kept));
    }
  }
  // Reached only when the kept bytes were observed, because a survivor may rest there and not on
  // the service. Contents of 8 bytes are checked, those of 7 are not.
  for (const auto& survivor : model.survivors()) {
    // A truncation's few bytes may be anyone's.
    if (survivor.bytes.size() >= 8 && !anywhere(observed, survivor.bytes)) {
      broken.push_back(fmt::format("(a) \"{}\" at {} is gone: {}", survivor.bytes, survivor.path, survivor.why));
    }
  }
}

// Searches by id over the whole service, so a document that was moved or renamed still counts as
// kept. Names without an id, such as new or tangled files, promise no document and are passed
// over.
void documents_kept(const ScenarioModel& model, const Observed& observed, Broken& broken) {
  for (const auto& [path, file] : model.files()) {
    if (file.id && !observed.service_ids.contains(*file.id)) {
      broken.push_back(fmt::format("(b) document {} ({}) was deleted; the user neither removed nor replaced it",
                                   *file.id, path));
    }
  }
}

// Matches a space, digits in parentheses and at most one extension at the end of the path, and
// captures the extension. In "Tax/Q1 (2).pdf" the match is " (2).pdf", and putting back "$1" gives
// "Tax/Q1.pdf". A number on a parent folder does not match, since the extension cannot contain a
// slash.
const std::regex& twin_number() {
  static const std::regex twin(R"( \(\d+\)(\.[^./]*)?$)");
  return twin;
}

bool numbered(const std::string& path) { return std::regex_search(path, twin_number()); }

// Whether the folder shows the documents of `path`'s twins (the documents the service holds
// under one name in one folder) in some order of their names. Which of them keeps the plain
// name goes by the age of their rows in the Drive's store, which the service does not know: two
// documents that meet in one folder keep the order in which their clients were first read.
bool twins_shown_in_some_order(const Observed& observed, const std::string& path) {
  // A path without a number passes through unchanged, so the plain name and its numbered twins all
  // reduce to the same key.
  const auto unnumbered = std::regex_replace(path, twin_number(), "$1");
  std::vector<std::string> served;
  std::vector<std::string> shown_there;
  for (const auto& [twin, document] : observed.service) {
    if (!document || std::regex_replace(twin, twin_number(), "$1") != unnumbered) continue;
    served.push_back(document->sha256);
    const auto shown = observed.folder.find(twin);
    shown_there.push_back(shown == observed.folder.end() || !shown->second ? "" : tq::base::sha256_hex(*shown->second));
  }
  // Sorting forgets which name holds which content but keeps duplicates: digests A and B pass when
  // the folder shows B and A, and fail when it shows A twice.
  std::ranges::sort(served);
  std::ranges::sort(shown_there);
  // A lone document has no twin to trade names with, so its mismatch stays a breach.
  return served.size() > 1 && served == shown_there;
}

void folder_as_the_service(const ScenarioModel& model, const Observed& observed, Broken& broken) {
  for (const auto& [path, document] : observed.service) {
    const auto shown_there = observed.folder.find(path);
    if (shown_there == observed.folder.end()) {
      broken.push_back(fmt::format("(c) the service holds {} at {}, the folder does not show it", held(observed, path),
                                   path));
    } else if (document && (!shown_there->second || tq::base::sha256_hex(*shown_there->second) != document->sha256) &&
               !twins_shown_in_some_order(observed, path)) {
      broken.push_back(fmt::format("(c) {}: the service holds {}, the folder shows {}", path, held(observed, path),
                                   shown(shown_there->second)));
    }
    const auto modelled = model.files().find(path);
    const bool expected =
        modelled != model.files().end() || model.folders().contains(path) || model.restored(path);
    // In an unsettled folder a colliding name may rightly show numbered, so unexpected paths are
    // tolerated there.
    if (!expected && !model.unsettled_folder(folder_of(path))) {
      broken.push_back(fmt::format("(c) the service holds {} at {}, which the user neither made nor kept{}",
                                   held(observed, path), path, numbered(path) ? " (a numbered twin)" : ""));
    }
  }
  // A refused file that has an id gets no exemption here: it is a save of an existing document,
  // whose path the service should still hold.
  const auto refused_here = [&](const std::string& path) {
    const auto file = model.files().find(path);
    const bool refused_new_file = file != model.files().end() && file->second.state == FileState::refused &&
                                  !file->second.id;
    return observed.mount_told_refusals && (refused_new_file || model.kept_unsent(path));
  };
  // The reverse direction looks at names only, as contents were compared in the loop above.
  for (const auto& [path, bytes] : observed.folder) {
    if (!observed.service.contains(path) && !refused_here(path) && !model.lists_unclosed(path)) {
      broken.push_back(fmt::format("(c) the folder shows {} at {}, the service does not hold it",
                                   bytes ? shown(bytes) : "a folder", path));
    }
  }
  for (const auto& folder : model.folders()) {
    if (!observed.service.contains(folder)) broken.push_back(fmt::format("(c) the folder {} the user made is gone", folder));
  }
  for (const auto& record : observed.pending_records) broken.push_back("(c) a pending record is left: " + record);
  if (observed.upload_sessions > 0) {
    broken.push_back(fmt::format("(c) {} upload sessions are left", observed.upload_sessions));
  }
}

void listing_as_lookups(const ScenarioModel& model, const Observed& observed, Broken& broken) {
  for (const auto& [path, bytes] : observed.folder) {
    const auto found = observed.looked_up.find(path);
    // A path never looked up and a lookup that failed both end as no size, and both are reported.
    const auto size = found == observed.looked_up.end() ? std::nullopt : found->second;
    if (!size) {
      broken.push_back(fmt::format("(f) the folder lists {}, a lookup of it fails", path));
    } else if (bytes && *bytes != unreadable && *size != static_cast<std::int64_t>(bytes->size())) {
      broken.push_back(fmt::format("(g) {}: stat says {} bytes, reading it gives {}", path, *size, bytes->size()));
    }
  }
  // Applies in every file state: even a tangled name must not be found by lookup while its folder
  // leaves it out.
  for (const auto& [path, file] : model.files()) {
    const auto found = observed.looked_up.find(path);
    if (found != observed.looked_up.end() && found->second && !observed.folder.contains(path)) {
      broken.push_back(fmt::format("(f) a lookup finds {}, which its folder does not list", path));
    }
  }
}

void calls_bounded(const Observed& observed, Broken& broken) {
  for (const auto& [call, count] : observed.calls) {
    // The limit itself is allowed: 100 calls pass, 101 are reported.
    if (count > most_calls_per_item) broken.push_back(fmt::format("(h) {} was asked {} times", call, count));
  }
}

// Looks at every path, since bytes that leaked could have landed under another name. The model
// records only contents of 8 bytes or more here, which keeps a short truncation from matching by
// chance.
void never_closed_never_sent(const ScenarioModel& model, const Observed& observed, Broken& broken) {
  for (const auto& bytes : model.never_closed()) {
    const auto sha = tq::base::sha256_hex(bytes);
    for (const auto& [path, document] : observed.service) {
      if (document && document->sha256 == sha) {
        broken.push_back(fmt::format("(u) the service holds \"{}\" at {}, never closed", bytes, path));
      }
    }
  }
}

}  // namespace

// An empty result means every check passed. Otherwise the lines come grouped by check, those
// tagged (a) first and (u) last.
std::vector<std::string> broken_rules(const ScenarioModel& model, const Observed& observed) {
  Broken broken;
  last_closed_bytes(model, observed, broken);
  documents_kept(model, observed, broken);
  folder_as_the_service(model, observed, broken);
  listing_as_lookups(model, observed, broken);
  calls_bounded(observed, broken);
  never_closed_never_sent(model, observed, broken);
  return broken;
}

}  // namespace zarvel::drive::testing

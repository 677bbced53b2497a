#pragma once

// The checks a randomized scenario ends with, over what the service and the mounted folder hold
// once the service settled, against what the user was told (ScenarioModel). Each broken rule is
// one line, tagged with the rule it breaks:
//   (a) every name the user last wrote shows its last closed bytes, on the service and in the
//       folder; bytes refused for good are kept aside; a save that met a colleague's change
//       survives somewhere, as does the colleague's version;
//   (b) no document the user neither removed nor replaced is deleted;
//   (c) the folder shows what the service holds, nothing more, nothing hidden, no numbered twin
//       the user did not make, no pending record or upload session left; a new file refused
//       for good shows only until the next mount;
//   (f) every name a folder lists is found by a lookup, and a name the user has is listed when a
//       lookup finds it; (g) a file's size by stat is the count of bytes read from it;
//   (h) no edit of one item is asked for more than `most_calls_per_item` times;
//   (u) bytes written while a program held their file open, which the mount ended before it
//       closed the file, never reach the service.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "support/scenario_model.hpp"

namespace zarvel::drive::testing {

struct ServiceDocument {
  std::string id;
  std::string sha256;
};

// What the folder shows of a file whose bytes cannot be read.
inline const std::string unreadable = "(unreadable)";

struct Observed {
  // Paths below the mount ("Smith/Tax/Q1.pdf"); none for a folder.
  std::map<std::string, std::optional<ServiceDocument>> service{};
  std::map<std::string, std::optional<std::string>> folder{};  // a file's bytes, or `unreadable`
  std::set<std::string> service_ids{};
  // The bytes the replica keeps aside as refused; none once the replica was emptied.
  std::optional<std::vector<std::string>> kept_aside{};
  // The replica's records of work not sent yet, and the core's upload sessions.
  std::vector<std::string> pending_records{};
  std::int64_t upload_sessions = 0;
  // Observed in the mount the refusals were told in: a new file refused for good stays shown
  // there, so that the user may act on the refusal (move it where the service takes it).
  bool mount_told_refusals = false;
  // By path (each the folder lists, each the model has), the size a lookup gives (-1: a
  // folder); none when the lookup fails.
  std::map<std::string, std::optional<std::int64_t>> looked_up{};
  // By kind of call, method and item, how often the service was asked.
  std::map<std::string, std::size_t> calls{};
};

// Retries back off from 100 ms to 6.4 s between tries, and each save of the file and each
// mount starts the backoff again: seven quick tries each time. A scenario of 25 steps under a
// long outage asks for one creation some 60 times (seed 2014); a retry that never backs off
// asks for it hundreds of times while the service settles alone.
inline constexpr std::size_t most_calls_per_item = 100;

std::vector<std::string> broken_rules(const ScenarioModel& model, const Observed& observed);

}  // namespace zarvel::drive::testing

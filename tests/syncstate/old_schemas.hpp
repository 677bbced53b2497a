#pragma once

// Files as earlier builds wrote them, for the migration tests: the tables and indexes of each
// older schema version, with `user_version` set to it.

#include <filesystem>

namespace tq::syncstate::testing {

// Versions 1 to 5. Versions up to 2 lack `declared_size`; up to 3 they lack Finder dates, name
// keys, the promoted document id, `sync_meta` and `populate_done` and carry the index
// `nodes_sibling`; 4 and 5 lack `hydrated_at`.
void write_old_schema(const std::filesystem::path& path, int version);

}  // namespace tq::syncstate::testing

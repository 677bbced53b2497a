#pragma once

// The state database's file format at the current schema version, and the migration of older
// files to it.

#include <expected>

#include "tq/syncstate/sql/connection.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate::schema {

// The eight tables, each created only when missing.
extern const char* const kTables;
// The two indexes, created after a migration because one covers a column that older files gain
// only in the migration.
extern const char* const kIndexes;

// Brings the tables of a file at `version` (below the current one) to the current columns and
// contents. Runs inside the caller's transaction.
std::expected<void, sql::SqlError> migrate(sql::Connection& db, int version, NameKeyRule name_key);

}  // namespace tq::syncstate::schema

#pragma once

// Small steps shared by the Store's operations: running a prepared statement and reading the
// shapes of result they need.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tq/syncstate/records.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate::queries {

using Prepared = std::expected<sql::Statement, sql::SqlError>;

// The statement with the arguments bound to ?1, ?2, ... (a failed prepare passes through).
template <class... Args>
Prepared bound(Prepared statement, Args&&... args) {
  if (statement) statement->bind_all(std::forward<Args>(args)...);
  return statement;
}

// Runs the statement to its end.
StateResult<void> run(Prepared statement);
// The first column of the first row as an integer; none when there is no row or it is NULL.
StateResult<std::optional<std::int64_t>> optional_int(Prepared statement);
// The first column of every row as text.
StateResult<std::vector<std::string>> texts(Prepared statement);
// The rows of a listing that selects the columns of ItemRow; with `with_parent` the parent's
// server id comes second.
StateResult<std::vector<ItemRow>> item_rows(Prepared statement, bool with_parent);

}  // namespace tq::syncstate::queries

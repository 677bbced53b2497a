/*
 * Turns a prepared statement, or the error of a failed prepare, into one of the result shapes that
 * Store's operations return. Each function takes the prepare result by value and passes its error
 * on first, so a caller can nest prepare, bind and read in one expression and check for failure
 * once.
 */
#include "store_queries.hpp"

#include <utility>

namespace tq::syncstate::queries {

namespace {

// Columns are read by position, so this order must match the select list of each listing. With a
// parent, column 1 is the parent's id and column 2 the account's; without one, the account is
// column 1 and parent_id stays as constructed.
ItemRow read_item_row(sql::RowReader& read, bool with_parent) {
  int column = 0;
  ItemRow row;
  row.remote_id = read.text(column++);
  if (with_parent) row.parent_id = read.optional_text(column++);
  row.account_id = read.text(column++);
  row.kind = node_kind_from_column(read.text(column++));
  row.name = read.text(column++);
  row.size = read.optional_int64(column++);
  row.etag = read.optional_text(column++);
  row.read_only = read.int64(column++) != 0;
  row.updated_at = read.text(column++);
  row.modified_at = read.optional_text(column++);
  row.node_id = read.int64(column++);
  return row;
}

}  // namespace

StateResult<void> run(Prepared statement) {
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto done = statement->run(); !done) return std::unexpected(std::move(done.error()));
  return {};
}

StateResult<std::optional<std::int64_t>> optional_int(Prepared statement) {
  if (!statement) return std::unexpected(std::move(statement.error()));
  auto row = statement->step();
  if (!row) return std::unexpected(std::move(row.error()));
  // No row is a successful answer, not an error, and looks the same to the caller as a NULL value.
  if (!*row) return std::nullopt;
  sql::RowReader read(*statement);
  auto value = read.optional_int64(0);
  // Checked before the value is used, since a failed read must not pass for a real result.
  if (read.failed()) return std::unexpected(read.failure());
  return value;
}

StateResult<std::vector<std::string>> texts(Prepared statement) {
  if (!statement) return std::unexpected(std::move(statement.error()));
  return sql::collect_rows(*statement, [](sql::RowReader& read) { return read.text(0); });
}

StateResult<std::vector<ItemRow>> item_rows(Prepared statement, bool with_parent) {
  if (!statement) return std::unexpected(std::move(statement.error()));
  return sql::collect_rows(*statement,
                           [with_parent](sql::RowReader& read) { return read_item_row(read, with_parent); });
}

}  // namespace tq::syncstate::queries

#pragma once

// One prepared statement. Parameters are bound by SQLite's 1-based index, columns are read by
// 0-based index. A failed bind is remembered and answered by the next step, so a run of binds
// needs one check. A statement must not outlive the connection that prepared it; a statement
// taken from the connection's cache goes back there, reset and unbound, when destroyed.
//
// Text and blobs are bound without a copy: their bytes must stay alive and unchanged until the
// statement is bound again, unbound or destroyed. A temporary that owns its bytes (a string or a
// byte vector made in the call) is refused when it is bound, since it would be gone before the
// statement reads it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tq/syncstate/sql/sql_error.hpp"

struct sqlite3_stmt;

namespace tq::syncstate::sql {

class StatementCache;

namespace detail {
template <class T>
inline constexpr bool owns_bytes = false;
template <>
inline constexpr bool owns_bytes<std::string> = true;
template <>
inline constexpr bool owns_bytes<std::vector<std::uint8_t>> = true;
template <class T>
inline constexpr bool owns_bytes<std::optional<T>> = owns_bytes<T>;
// An argument whose bytes would be gone before the statement reads them.
template <class T>
inline constexpr bool dangles = !std::is_lvalue_reference_v<T> && owns_bytes<std::remove_cvref_t<T>>;
}  // namespace detail

class Statement {
 public:
  Statement(sqlite3_stmt* handle, StatementCache* cache, std::string sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::span<const std::uint8_t> bytes);
  Statement& bind(int index, std::nullopt_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, std::nullopt);
  }
  template <class T>
    requires detail::dangles<T>
  Statement& bind(int index, T&& temporary) = delete;
  // Binds the arguments to ?1, ?2, ... in order.
  template <class... Args>
  Statement& bind_all(Args&&... args) {
    static_assert(!(detail::dangles<Args> || ...), "name a string or byte vector before binding it");
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances once: true when a row is ready to read, false when the statement has finished.
  std::expected<bool, SqlError> step();
  // Runs the statement to its end, reading no rows.
  std::expected<void, SqlError> run();
  // Rewinds the statement so that it runs again with the same bindings, whose bytes must still
  // be alive.
  void rewind();

  // Column names of the result, as the statement declares them.
  std::vector<std::string> column_names() const;

  sqlite3_stmt* handle() const { return handle_; }

 private:
  void remember_bind_failure(int result);
  void release();

  sqlite3_stmt* handle_ = nullptr;
  StatementCache* cache_ = nullptr;  // null when the statement is not cached
  std::string sql_;                  // the cache key
  std::optional<SqlError> bind_failure_;
};

// Reads the columns of the current row by 0-based index. A NULL or a value of another SQLite
// type than asked fails the read; the first failure is kept and every later read answers an
// empty value, so a whole row is read before one check.
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : statement_(statement) {}

  std::int64_t int64(int column);
  std::optional<std::int64_t> optional_int64(int column);
  std::string text(int column);
  std::optional<std::string> optional_text(int column);
  std::optional<std::vector<std::uint8_t>> optional_blob(int column);

  bool failed() const { return failure_.has_value(); }
  const SqlError& failure() const { return *failure_; }

 private:
  // True when the column holds `type`; false for an allowed NULL or after a failure.
  bool expect(int column, int type, bool null_allowed);
  std::string column_text(int column) const;

  const Statement& statement_;
  std::optional<SqlError> failure_;
};

// Steps `statement` through its remaining rows and answers what `read_row` made of each, in
// order; the first failed step or column read ends it with that failure.
template <class F>
auto collect_rows(Statement& statement, F read_row)
    -> std::expected<std::vector<std::invoke_result_t<F&, RowReader&>>, SqlError> {
  std::vector<std::invoke_result_t<F&, RowReader&>> rows;
  for (;;) {
    auto row = statement.step();
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row) return rows;
    RowReader read(statement);
    auto value = read_row(read);
    if (read.failed()) return std::unexpected(read.failure());
    rows.push_back(std::move(value));
  }
}

}  // namespace tq::syncstate::sql

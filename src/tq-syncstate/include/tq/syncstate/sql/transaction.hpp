#pragma once

// Transactions and savepoints around a body that answers std::expected<T, E>, where E can be
// made from an SqlError. A body that fails is rolled back and its error answered; a failure of
// the rollback itself is dropped, because the body's error is the one worth reporting.

#include <concepts>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "tq/syncstate/sql/connection.hpp"

namespace tq::syncstate::sql {

enum class Begin {
  deferred,   // takes locks only as statements need them
  immediate,  // takes the write lock at once
};

namespace detail {
template <class R>
using ErrorOf = typename R::error_type;
}

template <class F>
auto in_transaction(Connection& db, Begin begin, F&& body) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  using Error = detail::ErrorOf<Result>;
  static_assert(std::constructible_from<Error, SqlError>);
  auto began = db.execute_batch(begin == Begin::immediate ? "BEGIN IMMEDIATE" : "BEGIN");
  if (!began) return std::unexpected(Error(std::move(began.error())));
  Result result = body();
  if (!result) {
    (void)db.execute_batch("ROLLBACK");
    return result;
  }
  if (auto committed = db.execute_batch("COMMIT"); !committed) {
    (void)db.execute_batch("ROLLBACK");
    return std::unexpected(Error(std::move(committed.error())));
  }
  return result;
}

// The three statements of one named savepoint, written out so that the frequent ones can be
// kept prepared.
struct Savepoint {
  std::string_view open;     // "SAVEPOINT <name>"
  std::string_view release;  // "RELEASE <name>"
  std::string_view undo;     // "ROLLBACK TO <name>; RELEASE <name>"
};

// A savepoint opened while no transaction is open starts one, and its release commits it.
template <class F>
auto in_savepoint(Connection& db, const Savepoint& savepoint, F&& body)
    -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  using Error = detail::ErrorOf<Result>;
  static_assert(std::constructible_from<Error, SqlError>);
  auto run_cached = [&](std::string_view sql) -> std::expected<void, SqlError> {
    auto statement = db.prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return statement->run();
  };
  if (auto opened = run_cached(savepoint.open); !opened) {
    return std::unexpected(Error(std::move(opened.error())));
  }
  Result result = body();
  if (!result) {
    (void)db.execute_batch(std::string(savepoint.undo));
    return result;
  }
  if (auto released = run_cached(savepoint.release); !released) {
    return std::unexpected(Error(std::move(released.error())));
  }
  return result;
}

}  // namespace tq::syncstate::sql

#pragma once

// Transactions and savepoints around a body that answers std::expected<T, E>, where E can be
// made from an SqlError. A body that fails is rolled back and its error answered; a failure of
// the rollback itself is dropped, because the body's error is the one worth reporting.

#include <concepts>
#include <expected>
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

// A savepoint opened only once the work inside it asks for one: work that turns out to write a
// single statement needs none, since SQLite undoes a statement that fails by itself. A savepoint
// opened while no transaction is open starts one, and its release commits it.
class SavepointOnDemand {
 public:
  SavepointOnDemand(Connection& db, const Savepoint& savepoint) : db_(db), savepoint_(savepoint) {}
  SavepointOnDemand(const SavepointOnDemand&) = delete;
  SavepointOnDemand& operator=(const SavepointOnDemand&) = delete;

  // Opens the savepoint unless it is open already.
  std::expected<void, SqlError> open() {
    if (open_) return {};
    if (auto opened = run_cached(savepoint_.open); !opened) return opened;
    open_ = true;
    return {};
  }

  // Ends the work: a failed `result` undoes what was written since the savepoint opened, a
  // successful one releases it. Answers `result`, or the failure of the release.
  template <class Result>
  Result close(Result result) {
    using Error = detail::ErrorOf<Result>;
    static_assert(std::constructible_from<Error, SqlError>);
    if (!std::exchange(open_, false)) return result;
    if (!result) {
      (void)db_.execute_batch(std::string(savepoint_.undo));
      return result;
    }
    if (auto released = run_cached(savepoint_.release); !released) {
      return std::unexpected(Error(std::move(released.error())));
    }
    return result;
  }

 private:
  // The frequent statements stay prepared.
  std::expected<void, SqlError> run_cached(std::string_view sql) {
    auto statement = db_.prepare_cached(sql);
    if (!statement) return std::unexpected(std::move(statement.error()));
    return statement->run();
  }

  Connection& db_;
  const Savepoint& savepoint_;
  bool open_ = false;
};

template <class F>
auto in_savepoint(Connection& db, const Savepoint& savepoint, F&& body)
    -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  using Error = detail::ErrorOf<Result>;
  static_assert(std::constructible_from<Error, SqlError>);
  SavepointOnDemand scope(db, savepoint);
  if (auto opened = scope.open(); !opened) {
    return std::unexpected(Error(std::move(opened.error())));
  }
  return scope.close(body());
}

}  // namespace tq::syncstate::sql

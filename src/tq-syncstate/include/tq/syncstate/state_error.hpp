#pragma once

// The error of every Store operation.

#include <string>
#include <utility>
#include <variant>

#include "tq/syncstate/node_kind.hpp"
#include "tq/syncstate/sql/sql_error.hpp"

namespace tq::syncstate {

class StateError {
 public:
  // Any failure reported by SQLite or the layer over it.
  struct Sqlite {
    sql::SqlError error;
  };
  // The file cannot be used; the caller recreates it.
  struct Corrupt {};
  // The file was written by a newer build.
  struct SchemaTooNew {
    int found = 0;
    int supported = 0;
  };
  // A change that would put an item under itself or under one of its own descendants, which
  // cannot be applied.
  struct Cycle {
    NodeKind kind = NodeKind::folder;
    std::string item;    // the moved item's server id
    std::string parent;  // the server id of the parent the change names
  };
  // A change whose item id names a client root it may not take: a folder or document change
  // would turn the client into an item, and a client is trashed only by a change of its own.
  struct ForeignItem {
    std::string item;    // the item id the change names
    std::string client;  // the client the change claims it for
  };
  // A client id held by a row that is not a client root: taking that row for the client would
  // file the client's items inside another client's tree.
  struct NotAClient {
    std::string client;  // the client id
    NodeKind held_by = NodeKind::folder;  // the kind of the row that holds it
  };
  using Variant = std::variant<Sqlite, Corrupt, SchemaTooNew, Cycle, ForeignItem, NotAClient>;

  // Implicit, so that SQLite failures propagate as StateError::Sqlite.
  StateError(sql::SqlError error) : variant_(Sqlite{std::move(error)}) {}
  StateError(Corrupt corrupt) : variant_(corrupt) {}
  StateError(SchemaTooNew too_new) : variant_(too_new) {}
  StateError(Cycle cycle) : variant_(std::move(cycle)) {}
  StateError(ForeignItem foreign) : variant_(std::move(foreign)) {}
  StateError(NotAClient not_a_client) : variant_(std::move(not_a_client)) {}

  const Variant& variant() const { return variant_; }
  bool is_corrupt() const { return std::holds_alternative<Corrupt>(variant_); }
  bool is_not_a_client() const { return std::holds_alternative<NotAClient>(variant_); }
  // A change refused before anything was written because it would cross from one client's
  // tree into another's; the rest of a batch or page can go on without it.
  bool crosses_client_boundary() const {
    return std::holds_alternative<ForeignItem>(variant_) || is_not_a_client();
  }
  // The SQLite failure behind a Sqlite error; null for the other variants.
  const sql::SqlError* sqlite() const;

  // The display text, which callers carry into their own errors.
  std::string to_string() const;
  // Names the variant and its fields, for logs and test output.
  std::string debug_string() const;

 private:
  Variant variant_;
};

}  // namespace tq::syncstate

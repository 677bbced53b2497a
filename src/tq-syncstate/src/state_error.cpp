/*
 * Turns the alternative held by a StateError into text. The to_string form is the sentence that
 * apply_batch stores with a change it leaves out, and debug_string names the alternative with its
 * fields. Both go through std::visit with one lambda for each alternative, so a new alternative
 * does not compile until both handle it.
 */
#include "tq/syncstate/state_error.hpp"

namespace tq::syncstate {

namespace {
// Joins lambdas into one callable: it inherits from each, and the using declaration puts their
// call operators in one overload set, from which std::visit picks by argument type.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Spelled out for clang 16, which deduces no aggregate's bases from its initialisers.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

// The pointer refers into this error and is valid only while it lives unchanged; null means
// another kind of failure.
const sql::SqlError* StateError::sqlite() const {
  const auto* failure = std::get_if<Sqlite>(&variant_);
  return failure ? &failure->error : nullptr;
}

std::string StateError::to_string() const {
  return std::visit(
      Overloaded{
          [](const Sqlite& failure) { return "sqlite: " + failure.error.message; },
          [](const Corrupt&) {
            // std::visit needs the same return type from each lambda, so the literal is wrapped in
            // a string.
            return std::string("state db is not usable \u2014 a full re-anchor is required");
          },
          [](const SchemaTooNew& too_new) {
            return "state db schema v" + std::to_string(too_new.found) +
                   " was written by a newer build (this one understands v" +
                   std::to_string(too_new.supported) + ") \u2014 update the app";
          },
          [](const Cycle& cycle) {
            return "moving " + std::string(node_kind_column(cycle.kind)) + " " + cycle.item +
                   " under " + cycle.parent + " would make a cycle";
          },
          [](const ForeignItem& foreign) {
            return "item " + foreign.item + " is not an item of client " + foreign.client;
          },
          [](const NotAClient& taken) {
            return "client " + taken.client + " is the id of a " +
                   std::string(node_kind_column(taken.held_by)) + ", not of a client";
          },
      },
      variant_);
}

std::string StateError::debug_string() const {
  return std::visit(
      Overloaded{
          [](const Sqlite& failure) {
            return "Sqlite(code: " + std::to_string(failure.error.code) + ", message: \"" +
                   failure.error.message + "\")";
          },
          [](const Corrupt&) { return std::string("Corrupt"); },
          [](const SchemaTooNew& too_new) {
            // A found version of 9 against a supported 7 gives SchemaTooNew { found: 9, supported:
            // 7 }.
            return "SchemaTooNew { found: " + std::to_string(too_new.found) +
                   ", supported: " + std::to_string(too_new.supported) + " }";
          },
          [](const Cycle& cycle) {
            return "Cycle { kind: " + std::string(node_kind_column(cycle.kind)) + ", item: \"" +
                   cycle.item + "\", parent: \"" + cycle.parent + "\" }";
          },
          [](const ForeignItem& foreign) {
            return "ForeignItem { item: \"" + foreign.item + "\", client: \"" + foreign.client + "\" }";
          },
          [](const NotAClient& taken) {
            return "NotAClient { client: \"" + taken.client + "\", held_by: " +
                   std::string(node_kind_column(taken.held_by)) + " }";
          },
      },
      variant_);
}

}  // namespace tq::syncstate

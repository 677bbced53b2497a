#include "store_queries.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

StateResult<void> Store::owe_heal(std::string_view account_id, std::int64_t seq) {
  return queries::run(bound(db_.prepare("INSERT INTO heals_owed(account_id, seq) VALUES (?1, ?2) "
                                               "ON CONFLICT(account_id) DO UPDATE SET seq = max(seq, excluded.seq)"),
                            account_id, seq));
}

StateResult<std::set<std::string>> Store::owed_heals() {
  auto ids = queries::texts(db_.prepare("SELECT account_id FROM heals_owed"));
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

StateResult<void> Store::settle_heal(std::string_view account_id, std::int64_t anchor) {
  return queries::run(
      bound(db_.prepare("DELETE FROM heals_owed WHERE account_id = ?1 AND seq <= ?2"), account_id, anchor));
}

}  // namespace tq::syncstate

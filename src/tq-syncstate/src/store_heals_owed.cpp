#include "store_queries.hpp"
#include "tq/syncstate/store.hpp"

namespace tq::syncstate {

using queries::bound;

namespace {

// A debt is one fact of sync_meta: this prefix and the client's id as its key, the newest seq
// passed over as its value. No other key begins with it.
constexpr std::string_view kHealOwedPrefix = "heal_owed:";
constexpr std::string_view kEveryDebt = "key GLOB 'heal_owed:*'";

std::string debt_key(std::string_view account_id) {
  return std::string(kHealOwedPrefix).append(account_id);
}

}  // namespace

StateResult<void> Store::owe_heal(std::string_view account_id, std::int64_t seq) {
  const auto key = debt_key(account_id);
  return queries::run(bound(db_.prepare("INSERT INTO sync_meta(key, value) VALUES (?1, ?2) "
                                        "ON CONFLICT(key) DO UPDATE SET value = max(value, excluded.value)"),
                            key, seq));
}

StateResult<std::set<std::string>> Store::owed_heals() {
  auto ids = queries::texts(bound(
      db_.prepare("SELECT substr(key, ?1) FROM sync_meta WHERE " + std::string(kEveryDebt)),
      static_cast<std::int64_t>(kHealOwedPrefix.size() + 1)));
  if (!ids) return std::unexpected(std::move(ids.error()));
  return std::set<std::string>(std::make_move_iterator(ids->begin()), std::make_move_iterator(ids->end()));
}

StateResult<std::optional<std::int64_t>> Store::owed_heal(std::string_view account_id) {
  return meta(debt_key(account_id));
}

StateResult<void> Store::settle_heal(std::string_view account_id, std::int64_t seq) {
  const auto key = debt_key(account_id);
  return queries::run(bound(db_.prepare("DELETE FROM sync_meta WHERE key = ?1 AND value <= ?2"), key, seq));
}

StateResult<void> Store::forget_owed_heals() {
  return queries::run(db_.prepare("DELETE FROM sync_meta WHERE " + std::string(kEveryDebt)));
}

}  // namespace tq::syncstate

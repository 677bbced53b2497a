/*
 * Turns listed rows into account references in the order received, skipping a row whose id reads
 * as empty and keeping duplicates.
 */
#include "tq/api/accounts/account_ref.hpp"

namespace tq::api {

std::vector<AccountRef> account_refs(const std::vector<RowObject>& rows) {
  std::vector<AccountRef> accounts;
  accounts.reserve(rows.size());
  for (const auto& row : rows) {
    auto id = str_at(row.value, "id");
    if (id.empty()) continue;
    accounts.push_back(AccountRef{std::move(id), str_at(row.value, "name")});
  }
  return accounts;
}

}  // namespace tq::api

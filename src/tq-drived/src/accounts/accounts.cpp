/*
 * Answers the account search and the recent list through one shared lookup, which makes a client
 * call through the gateway and reduces each account to its id and name.
 */
#include "tq/drived/accounts.hpp"

#include <utility>

#include "session/guard_gateway.hpp"

namespace tq::drived {

ApiTask<std::vector<AccountItem>> Accounts::search_accounts(std::string query, std::uint32_t limit) {
  return list(std::move(query), limit);
}

ApiTask<std::vector<AccountItem>> Accounts::recent_accounts() { return list(std::nullopt, kRecentLimit); }

ApiTask<std::vector<AccountItem>> Accounts::list(std::optional<std::string> search, std::uint32_t limit) {
  // The search text is passed without being moved, so the lambda leaves its captures unchanged.
  const auto call = [&](const ServiceClients& clients) { return clients.accounts.list(search, limit); };
  auto listed = co_await gateway_.call(call);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<AccountItem> items;
  items.reserve(listed->size());
  for (auto& account : *listed) items.push_back(AccountItem{std::move(account.id), std::move(account.name)});
  co_return items;
}

}  // namespace tq::drived

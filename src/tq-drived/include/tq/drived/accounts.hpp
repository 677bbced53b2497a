#pragma once

// The firm's client accounts for the desktop app's pickers: the first ones by name, or those a
// typed search finds. Each call asks the service; nothing is cached, and the service's order
// is kept.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tq/drived/api_task.hpp"

namespace tq::drived {

class GuardGateway;

struct AccountItem {
  std::string id{};
  std::string name{};

  friend bool operator==(const AccountItem&, const AccountItem&) = default;
};

class Accounts {
 public:
  static constexpr std::uint32_t kRecentLimit = 20;

  explicit Accounts(GuardGateway& gateway) : gateway_(gateway) {}

  // Up to `limit` accounts (clamped to 1..200) whose names match `query`; a query of white
  // space only lists the first accounts by name.
  ApiTask<std::vector<AccountItem>> search_accounts(std::string query, std::uint32_t limit);
  // The first kRecentLimit accounts by name.
  ApiTask<std::vector<AccountItem>> recent_accounts();

 private:
  ApiTask<std::vector<AccountItem>> list(std::optional<std::string> search, std::uint32_t limit);

  GuardGateway& gateway_;
};

}  // namespace tq::drived

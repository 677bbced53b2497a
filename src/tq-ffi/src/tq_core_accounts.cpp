// The firm's client accounts for the app's pickers.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/accounts.hpp"
#include "tq/drived/core.hpp"

namespace tq {

namespace {

// Forwards two account queries to the core and gives the host a future for each. The core's items
// become AccountResult values through account_results, which is passed on as a function pointer
// and so must stay a single, non-overloaded name.
AccountResult account_result(drived::AccountItem item) { return {std::move(item.id), std::move(item.name)}; }

std::vector<AccountResult> account_results(std::vector<drived::AccountItem> items) {
  return detail::each_converted<AccountResult>(std::move(items), &account_result);
}

}  // namespace

// The limit goes to the core as given; nothing here caps it or treats zero specially.
std::future<Result<std::vector<AccountResult>>> TqCore::search_accounts(std::string query, std::uint32_t limit) {
  return detail::exported_call(
      shared_from_this(), detail::converted(core_->accounts().search_accounts(std::move(query), limit), &account_results));
}

std::future<Result<std::vector<AccountResult>>> TqCore::recent_accounts() {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->accounts().recent_accounts(), &account_results));
}

}  // namespace tq

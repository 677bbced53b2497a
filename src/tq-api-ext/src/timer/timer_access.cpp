/*
 * Picks an account's name: the display name unless it is absent or blank, then the plain name,
 * else none.
 */
#include "tq/api/timer/timer_access.hpp"

#include "tq/base/unicode_text.hpp"

namespace tq::api {

std::optional<std::string> chosen_name(AccountName account) {
  if (account.display_name && !base::is_blank(*account.display_name)) return std::move(account.display_name);
  if (account.name && !base::is_blank(*account.name)) return std::move(account.name);
  return std::nullopt;
}

}  // namespace tq::api

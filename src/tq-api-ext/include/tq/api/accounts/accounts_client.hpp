#pragma once

// The firm's client accounts, listed by name: the first ones for a start, or those a search
// finds. One table query of the service answers both; nothing is kept between calls.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tq/api/accounts/account_ref.hpp"
#include "tq/api/api_error.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

class AccountsClient {
 public:
  static constexpr std::uint32_t kMaxLimit = 200;

  explicit AccountsClient(Transport transport) : transport_(std::move(transport)) {}

  // POST "/accounts/list" with list_body(search, limit), up to five attempts. A reply whose
  // "rows" is not a list of objects is ApiError::Network; a reply without "rows" lists none.
  Task<std::expected<std::vector<AccountRef>, ApiError>> list(std::optional<std::string> search,
                                                              std::uint32_t limit) const;

  // {"limit", "search", "sort", "tableKey"} (keys in ascending byte order) for the table
  // "crm.accounts" sorted by name ascending: the limit clamped to 1..kMaxLimit, the search
  // trimmed of white space and left out when none is given or nothing remains of it.
  static nlohmann::json list_body(const std::optional<std::string>& search, std::uint32_t limit);

 private:
  Transport transport_;
};

}  // namespace tq::api

#include "tq/api/accounts/accounts_client.hpp"

#include <algorithm>
#include <type_traits>

#include "tq/base/json_record.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

namespace http = base::http;
using nlohmann::json;

// A null "rows" is not an empty list: the service never sends one, so the reply is refused.
struct ListRows {
  std::vector<RowObject> rows;
};

auto json_fields(std::type_identity<ListRows>) { return base::JsonFields<ListRows>().defaulted("rows", &ListRows::rows); }

// A row is any JSON value the record does not own: a key repeated inside one keeps its last
// value instead of failing the list.
base::JsonLeniency json_leniency(std::type_identity<ListRows>) { return {.last_value_wins_under = {"rows.[]"}}; }

Task<std::expected<std::vector<AccountRef>, ApiError>> list_accounts(Transport transport, json body) {
  const Transport::RequestFactory request = [transport, body = std::move(body)] {
    return transport.request(http::Method::post, "/accounts/list").json(body);
  };
  auto listed = co_await transport.send_json<ListRows>(request);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  co_return account_refs(listed->rows);
}

}  // namespace

Task<std::expected<std::vector<AccountRef>, ApiError>> AccountsClient::list(std::optional<std::string> search,
                                                                            std::uint32_t limit) const {
  return list_accounts(transport_, list_body(search, limit));
}

json AccountsClient::list_body(const std::optional<std::string>& search, std::uint32_t limit) {
  json body = {
      {"tableKey", "crm.accounts"},
      {"sort", {{"key", "name"}, {"dir", "asc"}}},
      {"limit", std::clamp(limit, 1u, kMaxLimit)},
  };
  if (search) {
    const auto trimmed = base::trim_white_space(*search);
    if (!trimmed.empty()) body["search"] = std::string(trimmed);
  }
  return body;
}

}  // namespace tq::api

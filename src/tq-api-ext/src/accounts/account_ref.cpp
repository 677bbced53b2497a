#include "tq/api/accounts/account_ref.hpp"

namespace tq::api {

namespace {

const std::string* string_at(const nlohmann::json& row, const char* key) {
  const auto found = row.find(key);
  if (found == row.end() || !found->is_string()) return nullptr;
  return &found->get_ref<const std::string&>();
}

}  // namespace

std::vector<AccountRef> account_refs(const std::vector<RowObject>& rows) {
  std::vector<AccountRef> accounts;
  accounts.reserve(rows.size());
  for (const auto& row : rows) {
    const auto* id = string_at(row.value, "id");
    if (id == nullptr || id->empty()) continue;
    const auto* name = string_at(row.value, "name");
    accounts.push_back(AccountRef{*id, name != nullptr ? *name : std::string()});
  }
  return accounts;
}

}  // namespace tq::api

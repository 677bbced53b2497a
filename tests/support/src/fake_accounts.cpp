/*
 * Answers the account list request from accounts held in memory, applying the search, sort and
 * limit of the request body. Tests add accounts or queue ready-made replies, and the registered
 * handler reads both under one mutex. A queued reply goes out first and skips the body checks
 * altogether. The handler shares ownership of the model, so it stays usable after the FakeAccounts
 * object is gone.
 */
#include <tq/testing/fake_accounts.hpp>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "tq/base/ascii_text.hpp"

namespace tq::testing {
namespace {

using nlohmann::json;

constexpr std::int64_t kMaxLimit = 200;

Reply bad_request(std::string_view what) { return Reply::problem(400, "bad_request", what); }

json row_of(const FakeAccount& account) {
  json row = {{"id", account.id}, {"name", account.name}};
  // Without a display name the key is left out, not sent as null.
  if (account.display_name) row["displayName"] = *account.display_name;
  return row;
}

// What the body asks for, or why the service would refuse it.
struct ListQuery {
  std::string search{};  // lower-cased
  bool descending = false;
  std::size_t limit = 0;
};

std::variant<ListQuery, Reply> list_query(const std::string& text) {
  // With exceptions off, malformed text gives a discarded value, which the next line turns into a
  // 400.
  const auto body = json::parse(text, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return bad_request("body must be an object");
  // A missing key reads as null, which differs from the table's name, so it is refused like a
  // wrong one.
  if (body.value("tableKey", json()) != "crm.accounts") return bad_request("unknown table");
  const auto limit = body.value("limit", json());
  // The type is tested first because get would throw on a string or null. 1 and 200 pass; 0 and
  // 201 do not.
  if (!limit.is_number_integer() || limit.get<std::int64_t>() < 1 || limit.get<std::int64_t>() > kMaxLimit) {
    return bad_request("limit must be 1..200");
  }
  ListQuery query{.limit = limit.get<std::size_t>()};
  if (body.contains("search")) {
    if (!body["search"].is_string()) return bad_request("search must be a string");
    query.search = base::ascii_lower(body["search"].get<std::string>());
  }
  if (body.contains("sort")) {
    const auto& sort = body["sort"];
    if (!sort.is_object() || sort.value("key", json()) != "name") return bad_request("accounts sort by name");
    // A missing direction, or one other than "desc", means ascending.
    query.descending = sort.value("dir", json()) == "desc";
  }
  return query;
}

}  // namespace

struct FakeAccounts::Model {
  Reply list(const RecordedRequest& request);

  mutable std::mutex mutex;
  std::vector<FakeAccount> accounts;
  std::deque<Reply> queued;
};

Reply FakeAccounts::Model::list(const RecordedRequest& request) {
  std::lock_guard lock(mutex);
  // Each queued reply serves one request, in the order queued.
  if (!queued.empty()) {
    auto reply = std::move(queued.front());
    queued.pop_front();
    return reply;
  }
  auto asked = list_query(request.body);
  if (auto* refused = std::get_if<Reply>(&asked)) return std::move(*refused);
  const auto& query = std::get<ListQuery>(asked);
  std::vector<const FakeAccount*> found;
  for (const auto& account : accounts) {
    // Without a search the needle is empty and is found at 0, so each account matches.
    if (base::ascii_lower(account.name).find(query.search) != std::string::npos) found.push_back(&account);
  }
  // Descending swaps the operands instead of reversing the result, so accounts of equal name keep
  // the order added in both directions. Unlike the search, the comparison minds case.
  std::stable_sort(found.begin(), found.end(), [&](const FakeAccount* left, const FakeAccount* right) {
    return query.descending ? right->name < left->name : left->name < right->name;
  });
  json rows = json::array();
  for (std::size_t i = 0; i < found.size() && i < query.limit; ++i) rows.push_back(row_of(*found[i]));
  return Reply::json(200, json{{"rows", std::move(rows)}}.dump());
}

FakeAccounts::FakeAccounts(FakeFirm& firm, std::string api_prefix) : model_(std::make_shared<Model>()) {
  firm.handle("POST", api_prefix + "/accounts/list",
              [model = model_](const RecordedRequest& request) { return model->list(request); });
}

FakeAccounts::~FakeAccounts() = default;

void FakeAccounts::add_account(FakeAccount account) {
  std::lock_guard lock(model_->mutex);
  model_->accounts.push_back(std::move(account));
}

void FakeAccounts::queue_reply(Reply reply) {
  std::lock_guard lock(model_->mutex);
  model_->queued.push_back(std::move(reply));
}

}  // namespace tq::testing

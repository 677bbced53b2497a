/*
 * Answers service, account and job requests on a FakeFirm from lists held in memory. The
 * constructor registers handlers that share one Model with the object, and tests fill that Model
 * through the add methods. The account and job handlers check the request's form before they lock
 * the model, answering 400 or 404 when it doesn't fit. Replies are built from what is stored at
 * that moment, in the order it was added.
 */
#include <tq/testing/fake_panel.hpp>

#include <algorithm>
#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "path_segments.hpp"

namespace tq::testing {
namespace {

using nlohmann::json;

Reply not_found(std::string_view what) { return Reply::problem(404, "not_found", "no such " + std::string(what)); }
Reply bad_request(std::string_view what) { return Reply::problem(400, "bad_request", what); }

template <class T>
json or_null(const std::optional<T>& value) {
  // An empty optional becomes an explicit null, where put_if_present leaves the key out; the row
  // builders choose between the two field by field.
  return value ? json(*value) : json(nullptr);
}

template <class T>
void put_if_present(json& object, const char* key, const std::optional<T>& value) {
  if (value) object[key] = *value;
}

json service_json(const FakeService& service) {
  json row = {{"id", service.id}, {"name", service.name}, {"rateCents", or_null(service.rate_cents)}};
  put_if_present(row, "rateType", service.rate_type);
  return row;
}

json invoice_json(const FakeInvoice& invoice) {
  return {{"id", invoice.id},
          {"number", or_null(invoice.number)},
          {"balanceDueCents", or_null(invoice.balance_due_cents)},
          {"overdue", invoice.overdue}};
}

json contact_json(const FakeContact& contact) {
  json emails = json::array();
  for (const auto& email : contact.emails) {
    emails.push_back({{"address", email.address}, {"signatoryEnabled", email.signatory_enabled}});
  }
  return {{"id", contact.id},
          {"displayName", or_null(contact.display_name)},
          {"emails", std::move(emails)},
          {"signerPriority", contact.signer_priority}};
}

json job_json(const FakeJob& job, const std::string& account_id) {
  json row = {{"id", job.id}, {"accountId", account_id}};
  put_if_present(row, "name", job.name);
  put_if_present(row, "stageName", job.stage_name);
  return row;
}

// The client ids of a body's filters; none when a filter is not "account" "any_of" ids.
std::optional<std::set<std::string>> account_filter(const json& filters) {
  if (!filters.is_array()) return std::nullopt;
  // Several filters add up to a union of their ids. An empty filter list gives an empty set, which
  // matches no account, so the job query then returns no rows.
  std::set<std::string> ids;
  for (const auto& filter : filters) {
    // A missing key or op reads as null and so fails the comparison. The contains test must run
    // before the lookup, since operator[] on a const json requires the key to exist.
    if (!filter.is_object() || filter.value("key", json()) != "account" || filter.value("op", json()) != "any_of" ||
        !filter.contains("values") || !filter["values"].is_array()) {
      return std::nullopt;
    }
    for (const auto& id : filter["values"]) {
      if (!id.is_string()) return std::nullopt;
      ids.insert(id.get<std::string>());
    }
  }
  return ids;
}

}  // namespace

struct FakePanel::Model {
  Reply services_reply() const;
  Reply account_reply(const RecordedRequest& request) const;
  Reply jobs_reply(const RecordedRequest& request) const;

  const FakePanelAccount* find(std::string_view id) const;

  // Set once in the constructor before the handlers are registered, and read without the mutex.
  std::string prefix;
  mutable std::mutex mutex;
  std::vector<FakeService> services;
  std::vector<FakePanelAccount> accounts;  // in the order added
};

// Call with the mutex held, and drop the pointer before releasing it: add_account can overwrite
// the element or make the vector reallocate.
const FakePanelAccount* FakePanel::Model::find(std::string_view id) const {
  const auto found = std::ranges::find(accounts, id, &FakePanelAccount::id);
  return found == accounts.end() ? nullptr : &*found;
}

Reply FakePanel::Model::services_reply() const {
  json rows = json::array();
  std::lock_guard lock(mutex);
  for (const auto& service : services) rows.push_back(service_json(service));
  return Reply::json(200, json{{"services", std::move(rows)}}.dump());
}

Reply FakePanel::Model::account_reply(const RecordedRequest& request) const {
  // Exactly two segments must follow the prefix: an id, then "invoices" or "profile". The route is
  // settled before the lookup, so an unknown page of an unknown account is reported as a missing
  // route.
  const auto segments = decoded_segments_after(request.path(), prefix + "/accounts/");
  if (!segments || segments->size() != 2) return not_found("route");
  const auto& what = (*segments)[1];
  if (what != "invoices" && what != "profile") return not_found("route");
  std::lock_guard lock(mutex);
  const auto* account = find(segments->front());
  if (!account) return not_found("account");
  json rows = json::array();
  if (what == "invoices") {
    for (const auto& invoice : account->invoices) rows.push_back(invoice_json(invoice));
    return Reply::json(200, json{{"invoices", std::move(rows)}}.dump());
  }
  for (const auto& contact : account->contacts) rows.push_back(contact_json(contact));
  return Reply::json(200, json{{"id", account->id}, {"name", account->name}, {"contacts", std::move(rows)}}.dump());
}

Reply FakePanel::Model::jobs_reply(const RecordedRequest& request) const {
  const auto body = json::parse(request.body, nullptr, false);
  // value() throws on anything but an object, so the is_object test has to come first.
  if (body.is_discarded() || !body.is_object() || body.value("tableKey", json()) != "wf.jobs") {
    return bad_request("expected a query of wf.jobs");
  }
  const auto limit = body.value("limit", json());
  if (!limit.is_number_integer() || limit.get<std::int64_t>() < 1) return bad_request("limit must be positive");
  const auto ids = account_filter(body.value("filters", json::array()));
  if (!ids) return bad_request("only an account filter is supported");
  json rows = json::array();
  std::lock_guard lock(mutex);
  for (const auto& account : accounts) {
    if (!ids->contains(account.id)) continue;
    for (const auto& job : account.jobs) {
      // The limit covers all accounts together. The break leaves only the inner loop, but later
      // accounts stop at once too: with limit 3 and two matching accounts of two jobs each, the
      // reply holds 2 + 1 rows. cmp_greater_equal compares the unsigned size with the signed limit
      // by value.
      if (std::cmp_greater_equal(rows.size(), limit.get<std::int64_t>())) break;
      rows.push_back(job_json(job, account.id));
    }
  }
  return Reply::json(200, json{{"rows", std::move(rows)}}.dump());
}

FakePanel::FakePanel(FakeFirm& firm, std::string api_prefix) : model_(std::make_shared<Model>()) {
  model_->prefix = api_prefix;
  firm.handle("GET", api_prefix + "/services/options",
              [model = model_](const RecordedRequest&) { return model->services_reply(); });
  firm.handle_prefix("GET", api_prefix + "/accounts/",
                     [model = model_](const RecordedRequest& request) { return model->account_reply(request); });
  firm.handle("POST", api_prefix + "/jobs/list",
              [model = model_](const RecordedRequest& request) { return model->jobs_reply(request); });
}

FakePanel::~FakePanel() = default;

void FakePanel::add_service(FakeService service) {
  std::lock_guard lock(model_->mutex);
  model_->services.push_back(std::move(service));
}

void FakePanel::add_account(FakePanelAccount account) {
  std::lock_guard lock(model_->mutex);
  auto& accounts = model_->accounts;
  // A known id is replaced in place, so the account keeps its position, and its old invoices,
  // contacts and jobs go with the old value.
  if (auto found = std::ranges::find(accounts, account.id, &FakePanelAccount::id); found != accounts.end()) {
    *found = std::move(account);
    return;
  }
  accounts.push_back(std::move(account));
}

}  // namespace tq::testing

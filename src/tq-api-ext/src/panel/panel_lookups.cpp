/*
 * Converts decoded panel replies into the option lists the caller sees, and builds the query body
 * for jobs. The functions work on values in memory and do no I/O. Invoices and jobs can lose rows
 * on the way, while contacts map one to one; the order of the rows is kept throughout.
 */
#include "tq/api/panel/panel_lookups.hpp"

#include <algorithm>
#include <utility>

#include "tq/api/row_object.hpp"

namespace tq::api::panel {

std::vector<InvoiceOption> unpaid(std::vector<InvoiceOption> invoices) {
  // Zero and negative balances both go, so a credit is not offered as unpaid; a balance of 1 cent
  // stays.
  std::erase_if(invoices, [](const InvoiceOption& invoice) { return invoice.balance_due_cents <= 0; });
  return invoices;
}

std::vector<SignerCandidate> signer_candidates(std::vector<ProfileContact> contacts) {
  std::vector<SignerCandidate> candidates;
  candidates.reserve(contacts.size());
  for (auto& contact : contacts) {
    // One enabled address is enough. A contact without addresses gives false.
    const bool may_sign = std::ranges::any_of(contact.emails, &ProfileContactEmail::signatory_enabled);
    candidates.push_back(SignerCandidate{.contact_id = std::move(contact.id),
                                         .display_name = std::move(contact.display_name),
                                         .signer_priority = contact.signer_priority,
                                         .signatory_enabled = may_sign});
  }
  return candidates;
}

std::vector<JobOption> job_options(const std::vector<nlohmann::json>& rows) {
  std::vector<JobOption> jobs;
  for (const auto& row : rows) {
    auto id = str_at(row, "id");
    // A job without a usable id cannot be chosen, so the row is skipped; a missing name only gets
    // a placeholder.
    if (id.empty()) continue;
    auto name = str_at(row, "name");
    if (name.empty()) name = "Job";
    jobs.push_back(JobOption{.id = std::move(id), .name = std::move(name), .stage_name = str_at(row, "stageName")});
  }
  return jobs;
}

nlohmann::json jobs_list_body(const std::string& account_id) {
  nlohmann::json by_account = nlohmann::json::object();
  by_account["key"] = "account";
  by_account["op"] = "any_of";
  by_account["values"] = nlohmann::json::array({account_id});
  nlohmann::json body = nlohmann::json::object();
  // The filter sits in a list of its own, giving
  // "filters":[{"key":"account","op":"any_of","values":[id]}].
  body["filters"] = nlohmann::json::array({std::move(by_account)});
  body["limit"] = 50;
  body["tableKey"] = "wf.jobs";
  return body;
}

}  // namespace tq::api::panel

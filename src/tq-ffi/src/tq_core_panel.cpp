// The upload panel's pickers: services, unpaid invoices, signer candidates and jobs.

#include "each_converted.hpp"
#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/panel_lookups.hpp"

namespace tq {

namespace {

namespace panel = api::panel;

// Fetches the choices for four pickers from the core's panel lookups and returns each list as a
// future. Every list has its own converter, which applies a small lambda to each element and is
// passed whole to detail::converted. The converters only reshape: they do not filter, sort or
// format, so what a picker shows is decided by the core or by the host. Values are matched by
// position, so the order inside the braces has to follow the result types.
std::vector<ServiceOptionResult> service_results(std::vector<panel::ServiceOption> services) {
  return detail::each_converted<ServiceOptionResult>(std::move(services), [](panel::ServiceOption service) {
    return ServiceOptionResult{std::move(service.id), std::move(service.name), std::move(service.rate_type),
                               service.rate_cents};
  });
}

std::vector<InvoiceOptionResult> invoice_results(std::vector<panel::InvoiceOption> invoices) {
  // Amounts stay in cents: a balance_due_cents of 12550 reaches the host as 12550, not as 125.50.
  // The overdue flag is also taken as given, not worked out from a date.
  return detail::each_converted<InvoiceOptionResult>(std::move(invoices), [](panel::InvoiceOption invoice) {
    return InvoiceOptionResult{std::move(invoice.id), invoice.number, invoice.balance_due_cents, invoice.overdue};
  });
}

std::vector<SignerCandidateResult> signer_results(std::vector<panel::SignerCandidate> candidates) {
  // Candidates with signatory_enabled false are kept, and signer_priority is handed on without
  // ordering the list by it, so the host must look at both.
  return detail::each_converted<SignerCandidateResult>(std::move(candidates), [](panel::SignerCandidate candidate) {
    return SignerCandidateResult{std::move(candidate.contact_id), std::move(candidate.display_name),
                                 candidate.signatory_enabled, candidate.signer_priority};
  });
}

std::vector<JobOptionResult> job_results(std::vector<panel::JobOption> jobs) {
  return detail::each_converted<JobOptionResult>(std::move(jobs), [](panel::JobOption job) {
    // All three values are moved strings or string-like fields, so a wrong order could pass the
    // compiler unnoticed.
    return JobOptionResult{std::move(job.id), std::move(job.name), std::move(job.stage_name)};
  });
}

}  // namespace

std::future<Result<std::vector<ServiceOptionResult>>> TqCore::service_options() {
  return detail::exported_call(shared_from_this(),
                               detail::converted(core_->panel_lookups().service_options(), &service_results));
}

// Which invoices count as unpaid is settled by the core; invoice_results drops none of them.
std::future<Result<std::vector<InvoiceOptionResult>>> TqCore::unpaid_invoices(std::string account_id) {
  return detail::exported_call(
      shared_from_this(),
      detail::converted(core_->panel_lookups().unpaid_invoices(std::move(account_id)), &invoice_results));
}

std::future<Result<std::vector<SignerCandidateResult>>> TqCore::signer_candidates(std::string account_id) {
  return detail::exported_call(
      shared_from_this(),
      detail::converted(core_->panel_lookups().signer_candidates(std::move(account_id)), &signer_results));
}

std::future<Result<std::vector<JobOptionResult>>> TqCore::account_jobs(std::string account_id) {
  return detail::exported_call(
      shared_from_this(), detail::converted(core_->panel_lookups().account_jobs(std::move(account_id)), &job_results));
}

}  // namespace tq

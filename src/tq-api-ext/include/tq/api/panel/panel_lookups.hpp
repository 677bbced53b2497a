#pragma once

// What the upload panel's pickers read from the service: the firm's billable services, a
// client's invoices, its contacts as signer candidates and its jobs, and the rules that keep
// or convert their rows. Every list keeps the service's order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tq::api::panel {

// One service of the firm. The rate is none for a staff member who may not see rates.
struct ServiceOption {
  std::string id{};
  std::string name{};
  std::string rate_type{};
  std::optional<std::int64_t> rate_cents{};

  friend bool operator==(const ServiceOption&, const ServiceOption&) = default;
};

struct ServiceOptions {
  std::vector<ServiceOption> services{};
};

struct InvoiceOption {
  std::string id{};
  std::optional<std::int64_t> number{};
  std::int64_t balance_due_cents = 0;
  bool overdue = false;

  friend bool operator==(const InvoiceOption&, const InvoiceOption&) = default;
};

struct AccountInvoices {
  std::vector<InvoiceOption> invoices{};
};

// Only whether the address may sign is read; the address itself is not kept.
struct ProfileContactEmail {
  bool signatory_enabled = false;
};

struct ProfileContact {
  std::string id{};
  std::string display_name{};
  std::vector<ProfileContactEmail> emails{};
  std::int64_t signer_priority = 0;
};

// A client's profile; only its contacts are read.
struct Profile {
  std::vector<ProfileContact> contacts{};
};

// The reply of the service's table queries: rows of any shape, read by str_at.
struct ListRows {
  std::vector<nlohmann::json> rows{};
};

struct SignerCandidate {
  std::string contact_id{};
  std::string display_name{};
  std::int64_t signer_priority = 0;
  bool signatory_enabled = false;

  friend bool operator==(const SignerCandidate&, const SignerCandidate&) = default;
};

struct JobOption {
  std::string id{};
  std::string name{};
  std::string stage_name{};

  friend bool operator==(const JobOption&, const JobOption&) = default;
};

// The invoices with a balance still due (strictly above 0 cents).
std::vector<InvoiceOption> unpaid(std::vector<InvoiceOption> invoices);

// Every contact, none dropped and none reordered (the priority is the caller's to use): it may
// sign when any of its e-mail entries may.
std::vector<SignerCandidate> signer_candidates(std::vector<ProfileContact> contacts);

// A row without an id is dropped; an unnamed job is named "Job".
std::vector<JobOption> job_options(const std::vector<nlohmann::json>& rows);

// The body of POST "/jobs/list" for one client's jobs, the id as given: one page of at most
// 50 rows of the table "wf.jobs".
nlohmann::json jobs_list_body(const std::string& account_id);

}  // namespace tq::api::panel

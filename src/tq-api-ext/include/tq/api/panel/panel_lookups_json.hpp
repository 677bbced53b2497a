#pragma once

// The JSON keys of the upload panel's lookup replies, for the translation units that read
// them. A wrapper's list may be missing but not null; a contact's e-mail list and the fields
// the service may leave null read null as their default.

#include <type_traits>

#include "tq/api/panel/panel_lookups.hpp"
#include "tq/base/json_record.hpp"

namespace tq::api::panel {

inline auto json_fields(std::type_identity<ServiceOption>) {
  using R = ServiceOption;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .required("name", &R::name)
      .null_default("rateType", &R::rate_type)
      .optional("rateCents", &R::rate_cents);
}

inline auto json_fields(std::type_identity<ServiceOptions>) {
  return base::JsonFields<ServiceOptions>().defaulted("services", &ServiceOptions::services);
}

inline auto json_fields(std::type_identity<InvoiceOption>) {
  using R = InvoiceOption;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .optional("number", &R::number)
      .null_default("balanceDueCents", &R::balance_due_cents)
      .null_default("overdue", &R::overdue);
}

inline auto json_fields(std::type_identity<AccountInvoices>) {
  return base::JsonFields<AccountInvoices>().defaulted("invoices", &AccountInvoices::invoices);
}

inline auto json_fields(std::type_identity<ProfileContactEmail>) {
  return base::JsonFields<ProfileContactEmail>().null_default("signatoryEnabled",
                                                              &ProfileContactEmail::signatory_enabled);
}

inline auto json_fields(std::type_identity<ProfileContact>) {
  using R = ProfileContact;
  return base::JsonFields<R>()
      .required("id", &R::id)
      .null_default("displayName", &R::display_name)
      .null_default("emails", &R::emails)
      .null_default("signerPriority", &R::signer_priority);
}

inline auto json_fields(std::type_identity<Profile>) {
  return base::JsonFields<Profile>().defaulted("contacts", &Profile::contacts);
}

inline auto json_fields(std::type_identity<ListRows>) {
  return base::JsonFields<ListRows>().defaulted("rows", &ListRows::rows);
}

// A row is any JSON value the record does not own: a key repeated inside one keeps its last
// value instead of failing the list.
inline base::JsonLeniency json_leniency(std::type_identity<ListRows>) {
  return {.last_value_wins_under = {"rows.[]"}};
}

}  // namespace tq::api::panel

/*
 * Builds the JSON body that creates a signature request, and checks the signer choices that go
 * into it. A choice passes through signer_input first, which either refuses it or yields a
 * SignerInput holding a firm or a contact signer. create_request_body then writes out signers and
 * fields in the order given, adds fixed settings, and includes optional values only when they are
 * set.
 */
#include "tq/api/panel/signature_request.hpp"

#include <cmath>

#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

// nlohmann::json keeps an object's keys in a std::map: ascending byte order, as the service's
// signature check expects.
nlohmann::json percentage(double value) {
  // NaN and infinity have no JSON form, so they are stored as an explicit null; the key itself
  // stays in the field.
  if (!std::isfinite(value)) return nullptr;
  return value;
}

nlohmann::json field_wire(const FieldInput& field) {
  return nlohmann::json{{"signerIndex", field.signer_index},
                        {"type", field.field_type},
                        {"page", field.page},
                        {"xPct", percentage(field.x_pct)},
                        {"yPct", percentage(field.y_pct)},
                        {"wPct", percentage(field.w_pct)},
                        {"hPct", percentage(field.h_pct)},
                        {"required", field.required}};
}

}  // namespace

nlohmann::json SignerInput::to_wire() const {
  if (const auto* contact = std::get_if<ContactSigner>(&signer)) {
    return nlohmann::json{{"kind", "contact"}, {"contactId", contact->contact_id}};
  }
  // The doubled braces matter: one inner pair whose first element is a string makes the library
  // build the object {"kind":"firm"} and not an array.
  return nlohmann::json{{"kind", "firm"}};
}

// Kinds are matched exactly, so "Firm" is refused as unknown. A contact needs a non-empty id, and
// a contact_id given alongside "firm" is ignored.
std::expected<SignerInput, ApiError> signer_input(const SignerChoice& choice) {
  if (choice.kind == "firm") return SignerInput{FirmSigner{}};
  if (choice.kind == "contact") {
    if (!choice.contact_id || choice.contact_id->empty()) {
      return std::unexpected(ApiError::refused("a contact signer needs a contact"));
    }
    return SignerInput{ContactSigner{*choice.contact_id}};
  }
  // Kept apart from the unknown kinds so that the error can tell the user what to do instead.
  if (choice.kind == "guest") {
    return std::unexpected(ApiError::refused(
        "Guest signers were removed \u2014 every signer signs in the client portal. Add the person as a contact on "
        "the client first."));
  }
  return std::unexpected(ApiError::refused("unknown signer kind '" + choice.kind + "'"));
}

nlohmann::json create_request_body(const SignatureRequestInput& input) {
  auto signers = nlohmann::json::array();
  // Signers must keep their input order, because each field refers to its signer by signerIndex.
  for (const auto& signer : input.signers) signers.push_back(signer.to_wire());
  auto fields = nlohmann::json::array();
  for (const auto& field : input.fields) fields.push_back(field_wire(field));
  nlohmann::json body{{"documentId", input.document_id},
                      {"signers", std::move(signers)},
                      {"fields", std::move(fields)},
                      {"class", "generic"},
                      {"method", "portal"},
                      {"signingOrder", "parallel"},
                      {"dateFormat", "YYYY-MM-DD"},
                      {"prepared", true},
                      {"remindersEnabled", input.reminders_enabled}};
  // Unset reminder values are left out of the body rather than sent as null. They are written
  // independently of remindersEnabled.
  if (input.reminder_interval_days) body["reminderIntervalDays"] = *input.reminder_interval_days;
  if (input.reminder_max) body["reminderMax"] = *input.reminder_max;
  if (input.message) {
    const auto message = base::trim_white_space(*input.message);
    // A message of white space alone is treated as no message; "  hello " is sent as "hello".
    if (!message.empty()) body["message"] = std::string(message);
  }
  return body;
}

}  // namespace tq::api

// Signature requests from the upload panel.

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/signature_requests.hpp"

namespace tq {

namespace {

// One choice per record, in the order given, so an index into the caller's list of signers still
// points at the same signer in the converted list. The vector comes in by value because its
// strings are moved out of it.
std::vector<api::SignerChoice> signer_choices(std::vector<SignerInputRecord> signers) {
  std::vector<api::SignerChoice> choices;
  choices.reserve(signers.size());
  for (auto& signer : signers) choices.push_back({std::move(signer.kind), std::move(signer.contact_id)});
  return choices;
}

std::vector<api::FieldInput> field_inputs(std::vector<FieldInputRecord> fields) {
  std::vector<api::FieldInput> inputs;
  inputs.reserve(fields.size());
  for (auto& field : fields) {
    // The index, the page and the four _pct numbers are plain values, passed on without rounding
    // or range checks; the field type is a string and is moved.
    inputs.push_back(api::FieldInput{.signer_index = field.signer_index,
                                     .field_type = std::move(field.field_type),
                                     .page = field.page,
                                     .x_pct = field.x_pct,
                                     .y_pct = field.y_pct,
                                     .w_pct = field.w_pct,
                                     .h_pct = field.h_pct});
  }
  return inputs;
}

}  // namespace

std::future<Result<std::string>> TqCore::request_signature(std::string document_id,
                                                           std::vector<SignerInputRecord> signers,
                                                           std::vector<FieldInputRecord> fields,
                                                           std::optional<std::string> message,
                                                           ReminderInput reminders, bool send) {
  drived::SignatureRequestAsk ask{.document_id = std::move(document_id),
                                  .signers = signer_choices(std::move(signers)),
                                  .fields = field_inputs(std::move(fields)),
                                  .message = std::move(message),
                                  .reminders = {.enabled = reminders.enabled,
                                                .interval_days = reminders.interval_days,
                                                .max_count = reminders.max_count},
                                  .send = send};
  // The core starts the request, converted adapts its answer and exported_call gives the future
  // the host waits on. The string answer needs no conversion function. shared_from_this requires
  // that this TqCore is already owned by a shared_ptr; otherwise it throws std::bad_weak_ptr.
  return detail::exported_call(
      shared_from_this(), detail::converted(core_->signature_requests().request_signature(std::move(ask))));
}

}  // namespace tq

/*
 * Turns the panel's options into upload settings by moving over what was chosen and leaving the
 * rest unset.
 */
#include "wire_upload_settings.hpp"

#include "tq/base/unicode_text.hpp"

namespace tq {

namespace {

std::optional<bool> only_when_true(bool flag) {
  if (flag) return true;
  return std::nullopt;
}

}  // namespace

api::UploadSettings wire_upload_settings(UploadSettingsInput input) {
  api::UploadSettings settings;
  // The test for a value comes first because reading an empty optional is undefined. A text of two
  // spaces is dropped, while " a " keeps its spaces.
  if (input.description && !base::is_blank(*input.description)) settings.description = std::move(input.description);
  if (input.lock_to_invoice_id && !input.lock_to_invoice_id->empty()) {
    settings.lock_to_invoice_id = std::move(input.lock_to_invoice_id);
  }
  settings.link_job_ids = std::move(input.link_job_ids);
  settings.request_approval = only_when_true(input.request_approval);
  settings.notify_client = only_when_true(input.notify_client);
  settings.ai_name_accepted = only_when_true(input.ai_name_accepted);
  return settings;
}

}  // namespace tq

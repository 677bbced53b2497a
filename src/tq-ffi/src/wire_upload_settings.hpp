#pragma once

// The upload panel's options as the service receives them.

#include "tq/api/documents/upload_create.hpp"
#include "tq/records.hpp"

namespace tq {

// What the staff member left unset is left out, so that the service's default applies: a
// description of white space only, an empty invoice id, and every flag that is false. False
// is never sent. Texts that are kept go out exactly as given.
api::UploadSettings wire_upload_settings(UploadSettingsInput input);

}  // namespace tq

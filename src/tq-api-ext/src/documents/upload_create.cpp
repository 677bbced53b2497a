/*
 * Turns upload requests into ordered JSON objects, whose keys keep the order of the statements
 * here. Required values are always written, while optional ones go through put_if_present.
 */
#include "tq/api/documents/upload_create.hpp"

#include <nlohmann/json.hpp>

#include "tq/base/json_writer.hpp"

namespace tq::api {

using base::put_if_present;

void to_json(nlohmann::ordered_json& json, const UploadSettings& settings) {
  // A default ordered_json is null, so without this line settings that add no key would come out
  // as null instead of an empty object.
  json = nlohmann::ordered_json::object();
  put_if_present(json, "description", settings.description);
  put_if_present(json, "requestApproval", settings.request_approval);
  put_if_present(json, "lockToInvoiceId", settings.lock_to_invoice_id);
  // An empty list adds no key, so the body does not tell an empty list of jobs from one that was
  // never given.
  if (!settings.link_job_ids.empty()) json["linkJobIds"] = settings.link_job_ids;
  put_if_present(json, "notifyClient", settings.notify_client);
  put_if_present(json, "aiNameAccepted", settings.ai_name_accepted);
}

void to_json(nlohmann::ordered_json& json, const UploadCreate& create) {
  json = nlohmann::ordered_json::object();
  json["folderId"] = create.folder_id;
  json["fileName"] = create.file_name;
  json["declaredSize"] = create.declared_size;
  json["channel"] = create.channel;
  put_if_present(json, "settings", create.settings);
  put_if_present(json, "expectedAccountId", create.expected_account_id);
}

void to_json(nlohmann::ordered_json& json, const ContentVersionCreate& create) {
  json = nlohmann::ordered_json::object();
  json["fileName"] = create.file_name;
  json["declaredSize"] = create.declared_size;
}

}  // namespace tq::api

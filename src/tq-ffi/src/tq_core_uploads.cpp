// The exported uploads. A rejected or expired upload is an answer, not an error: its scan
// status tells the host what happened.

#include "exported_call.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/uploads.hpp"
#include "wire_upload_settings.hpp"

namespace tq {

namespace {

UploadResult upload_result(api::UploadStatus status) {
  // The status text is passed on as it is, with no mapping to an enum, so the host has to compare
  // strings.
  return UploadResult{std::move(status.document_id), std::move(status.status)};
}

}  // namespace

std::future<Result<UploadResult>> TqCore::upload_document(std::string folder_id, std::string path,
                                                          std::optional<std::string> file_name,
                                                          std::optional<UploadSettingsInput> settings,
                                                          std::string operation_id,
                                                          std::optional<std::string> expected_account_id,
                                                          bool printed) {
  // No settings from the host stays distinct from settings with nothing chosen: the first leaves
  // wire_settings empty, the second gives a present api::UploadSettings.
  std::optional<api::UploadSettings> wire_settings;
  if (settings) wire_settings = wire_upload_settings(std::move(*settings));
  // Gathers the arguments under their names, so that strings such as folder_id and operation_id
  // are not mixed up by position. The path text becomes a filesystem path here; the file is not
  // opened or checked at this point.
  drived::PanelUpload row{
      .folder_id = std::move(folder_id),
      .source = std::filesystem::path(std::move(path)),
      .file_name = std::move(file_name),
      .settings = std::move(wire_settings),
      .operation_id = std::move(operation_id),
      .expected_account_id = std::move(expected_account_id),
      .printed = printed,
  };
  auto upload = core_->uploads().upload_document(std::move(row));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(upload), &upload_result));
}

std::future<Result<UploadResult>> TqCore::upload_file(std::string account_id, std::string path,
                                                      [[maybe_unused]] std::string via) {
  // The short form: it names an account where upload_document names a folder, and passes on no
  // settings, file name or operation id.
  auto upload = core_->uploads().upload_file(std::move(account_id), std::filesystem::path(std::move(path)));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(upload), &upload_result));
}

std::future<Result<UploadResult>> TqCore::upload_print(std::string account_id, std::string path,
                                                       [[maybe_unused]] std::string source_title) {
  // A core call of its own, although its arguments have the same shape as those of upload_file;
  // the status is converted alike.
  auto upload = core_->uploads().upload_print(std::move(account_id), std::filesystem::path(std::move(path)));
  return detail::exported_call(shared_from_this(), detail::converted(std::move(upload), &upload_result));
}

}  // namespace tq

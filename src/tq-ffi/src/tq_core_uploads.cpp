// The exported uploads: a row of the upload panel (resumable under the row's key), a file into
// a client's upload folder and a printed document into the client's print folder. A rejected
// or expired upload is an answer, not an error: its scan status tells the host what happened.

#include "exported_call.hpp"
#include "ffi_error_from.hpp"
#include "tq/api/documents/upload_file_name.hpp"
#include "tq/core.hpp"
#include "tq/drived/core.hpp"
#include "tq/drived/upload_key.hpp"
#include "wire_upload_settings.hpp"

namespace tq {

namespace {

using CoreRef = std::shared_ptr<drived::Core>;

UploadResult upload_result(api::UploadStatus status) {
  return UploadResult{std::move(status.document_id), std::move(status.status)};
}

// The row of the upload panel as the resumable pipeline takes it.
struct PanelRow {
  std::string folder_id;
  std::filesystem::path source;
  std::optional<std::string> file_name;
  std::optional<UploadSettingsInput> settings;
  std::string operation_id;
  std::optional<std::string> expected_account_id;
  bool printed = false;
};

Task<Result<UploadResult>> upload_document_body(CoreRef core, PanelRow row) {
  auto display_name = row.file_name ? std::move(row.file_name) : api::upload_file_name(row.source);
  if (!display_name) co_return std::unexpected(ffi_error_from(api::ApiError::io("upload source has no file name")));
  std::optional<api::UploadSettings> settings;
  if (row.settings) settings = wire_upload_settings(std::move(*row.settings));
  auto key = drived::upload_key_panel(row.operation_id, *display_name);
  drived::NewDocument target{
      .folder_id = std::move(row.folder_id),
      .file_name = std::move(*display_name),
      .settings = std::move(settings),
      .expected_account_id = std::move(row.expected_account_id),
      .printed = row.printed,
  };
  auto settled = co_await core->upload_resumable(key, std::move(row.source), std::move(target));
  if (!settled) co_return std::unexpected(ffi_error_from(std::move(settled.error())));
  // The row is answered: a later call for it is a new upload, not a retry of this one.
  core->forget_upload(key);
  co_return upload_result(std::move(settled->status));
}

// Runs an upload into a client account; its result passes the guard before it is answered.
Task<Result<UploadResult>> guarded_upload(CoreRef core, Task<std::expected<api::UploadStatus, api::ApiError>> upload) {
  auto uploaded = co_await std::move(upload);
  auto status = co_await core->guard(std::move(uploaded));
  if (!status) co_return std::unexpected(ffi_error_from(std::move(status.error())));
  co_return upload_result(std::move(*status));
}

}  // namespace

std::future<Result<UploadResult>> TqCore::upload_document(std::string folder_id, std::string path,
                                                          std::optional<std::string> file_name,
                                                          std::optional<UploadSettingsInput> settings,
                                                          std::string operation_id,
                                                          std::optional<std::string> expected_account_id,
                                                          bool printed) {
  PanelRow row{
      .folder_id = std::move(folder_id),
      .source = std::filesystem::path(std::move(path)),
      .file_name = std::move(file_name),
      .settings = std::move(settings),
      .operation_id = std::move(operation_id),
      .expected_account_id = std::move(expected_account_id),
      .printed = printed,
  };
  return detail::exported_call(shared_from_this(), upload_document_body(core_, std::move(row)));
}

std::future<Result<UploadResult>> TqCore::upload_file(std::string account_id, std::string path,
                                                      [[maybe_unused]] std::string via) {
  auto upload = core_->upload_file(std::move(account_id), std::filesystem::path(std::move(path)));
  return detail::exported_call(shared_from_this(), guarded_upload(core_, std::move(upload)));
}

std::future<Result<UploadResult>> TqCore::upload_print(std::string account_id, std::string path,
                                                       [[maybe_unused]] std::string source_title) {
  auto upload = core_->upload_print(std::move(account_id), std::filesystem::path(std::move(path)));
  return detail::exported_call(shared_from_this(), guarded_upload(core_, std::move(upload)));
}

}  // namespace tq

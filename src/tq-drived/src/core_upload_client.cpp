// Uploads of a local file into a client account: a plain file into the account's upload
// folder, a printed document into the folder the firm's printer convention names. They record
// no session: a retry after a failure starts over.

#include "tq/api/desktop_client.hpp"
#include "tq/api/documents/source_length.hpp"
#include "tq/drived/core.hpp"

namespace tq::drived {

Task<std::expected<api::UploadStatus, api::ApiError>> Core::try_upload(std::string account_id,
                                                                       std::filesystem::path source,
                                                                       std::optional<std::string> convention_path) {
  // Awaited calls take named values only: g++ 12 mishandles temporaries that live across a
  // co_await.
  std::expected<std::string, api::ApiError> folder;
  std::string channel;
  if (convention_path) {
    folder = co_await folders_.convention_folder(account_id, std::move(*convention_path));
    channel = "printer";
  } else {
    folder = co_await folders_.upload_folder(account_id);
    channel = "drive";
  }
  if (!folder) co_return std::unexpected(std::move(folder.error()));
  // A file that cannot be measured here is not paced; the upload itself then says why.
  auto length = co_await api::source_length(source);
  if (length) co_await transfer_->acquire_budget(*length);
  const auto client = documents();
  co_return co_await client.upload_new_named(std::move(*folder), std::move(source), std::nullopt, std::move(channel));
}

Task<std::expected<api::UploadStatus, api::ApiError>> Core::upload_resolved(
    std::string account_id, std::filesystem::path source, std::optional<std::string> convention_path) {
  auto first = co_await try_upload(account_id, source, convention_path);
  if (first || first.error().http_status() != 404) co_return first;
  // The cached folder may be gone: look the account's folders up again, once.
  folders_.invalidate(account_id);
  co_return co_await try_upload(std::move(account_id), std::move(source), std::move(convention_path));
}

Task<std::expected<api::UploadStatus, api::ApiError>> Core::upload_file(std::string account_id,
                                                                        std::filesystem::path source) {
  co_return co_await upload_resolved(std::move(account_id), std::move(source), std::nullopt);
}

Task<std::expected<api::UploadStatus, api::ApiError>> Core::upload_print(std::string account_id,
                                                                         std::filesystem::path source) {
  const api::DesktopClient desktop(transport_);
  auto read = co_await desktop.policy();
  auto policy = co_await guard(std::move(read));
  if (!policy) co_return std::unexpected(std::move(policy.error()));
  // Even an empty path goes the convention road, so that a print always carries the
  // "printer" channel; it then lands in the account's upload folder.
  co_return co_await upload_resolved(std::move(account_id), std::move(source),
                                     std::move(policy->printer_convention_path));
}

}  // namespace tq::drived

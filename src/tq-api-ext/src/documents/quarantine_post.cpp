// The presigned quarantine post: the multipart form streamed from the file, hashed on the way,
// and its retry rule.

#include <algorithm>
#include <cstring>
#include <span>

#include "documents_log.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/documents/quarantine_form.hpp"
#include "tq/base/encoding.hpp"
#include "tq/base/log.hpp"
#include "tq/base/runtime.hpp"
#include "tq/base/unicode_text.hpp"

namespace tq::api {

namespace {

namespace http = base::http;
using detail::documents_log;

constexpr int kMostAttempts = 3;

// Hands the form's pieces to the HTTP client as it asks for bytes. A resend within the attempt
// (libcurl's, when a reused connection died under the request) starts the form over.
class FormReader final : public http::BodyReader {
 public:
  explicit FormReader(QuarantineForm form) : form_(std::move(form)) {}

  std::expected<std::size_t, std::string> read(std::span<char> buffer) override {
    while (offset_ == piece_.size()) {
      auto next = form_.next_piece();
      if (!next) return std::unexpected(next.error().to_string());
      if (!*next) return 0;
      piece_ = std::move(**next);
      offset_ = 0;
    }
    const auto count = std::min(buffer.size(), piece_.size() - offset_);
    std::memcpy(buffer.data(), piece_.data() + offset_, count);
    offset_ += count;
    return count;
  }

  bool rewind() override {
    if (!form_.rewind()) return false;
    piece_.clear();
    offset_ = 0;
    return true;
  }

 private:
  QuarantineForm form_;
  std::string piece_;
  std::size_t offset_ = 0;
};

// Opens the file and builds the form on the blocking pool.
Task<std::expected<QuarantineForm, ApiError>> open_form(PresignedPost target, std::filesystem::path source) {
  // Wrapped in an optional: the blocking pool hands back default-constructible values only.
  auto open = [target = std::move(target), source = std::move(source)] {
    return std::optional(QuarantineForm::open(target, source, source));
  };
  try {
    co_return *co_await base::run_blocking(std::move(open));
  } catch (const std::exception&) {
    co_return std::unexpected(ApiError::io("background task failed"));
  }
}

Task<std::expected<Uploaded, ApiError>> submit_once(std::shared_ptr<const http::Client> plain, PresignedPost target,
                                                    std::filesystem::path source) {
  auto url = target.url;
  auto form = co_await open_form(std::move(target), std::move(source));
  if (!form) co_return std::unexpected(std::move(form.error()));
  const auto length = form->file_length();
  const auto content_length = form->content_length();
  const auto content_type = form->content_type();
  const auto digest = form->digest();

  auto request = http::RequestBuilder(plain, http::Method::post, std::move(url))
                     .stream(http::StreamedBody{std::make_shared<FormReader>(std::move(*form)), content_length},
                             content_type)
                     .sink([](std::string_view) { return true; })
                     .build();
  if (!request) co_return std::unexpected(ApiError::network(request.error().text));
  auto response = co_await plain->send(std::move(*request));
  if (!response) co_return std::unexpected(ApiError::network(response.error().text));
  if (response->status < 200 || response->status > 299) {
    auto body = response->body_failure ? std::string() : base::decode_utf8_lossy(base::bytes_of(response->body));
    co_return std::unexpected(ApiError::http(response->status, std::move(body)));
  }
  co_return digest->finish(length);
}

// Network and file failures, overload and outages may pass; any other refusal will not.
bool worth_another_attempt(const ApiError& error) {
  if (const auto status = error.http_status()) return *status == 429 || *status >= 500;
  return error.kind() == ApiError::Kind::Network || error.kind() == ApiError::Kind::Io;
}

Task<std::expected<Uploaded, ApiError>> submit_paced(std::shared_ptr<const http::Client> plain, PresignedPost target,
                                                     std::filesystem::path source, std::chrono::milliseconds delay) {
  for (int attempt = 1;; ++attempt) {
    auto sent = co_await submit_once(plain, target, source);
    if (sent || attempt >= kMostAttempts || !worth_another_attempt(sent.error())) co_return std::move(sent);
    documents_log().warn("quarantine upload failed — retrying the same presigned POST",
                         {{"attempt", std::to_string(attempt)}, {"error", sent.error().to_string()}});
    co_await base::sleep_for(attempt * delay);
  }
}

}  // namespace

Task<std::expected<Uploaded, ApiError>> DocumentsClient::submit_to_quarantine(PresignedPost target,
                                                                             std::filesystem::path source) const {
  return submit_paced(plain_, std::move(target), std::move(source), quarantine_retry_delay_);
}

}  // namespace tq::api

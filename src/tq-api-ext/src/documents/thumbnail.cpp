// A document's preview image into memory, capped, telling a preview still being made and one
// that does not exist apart from failures.

#include "tq/api/documents/thumbnail.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tq/api/api_path.hpp"
#include "tq/api/documents/documents_client.hpp"
#include "tq/api/problem.hpp"
#include "tq/base/ascii_text.hpp"

namespace tq::api {

namespace {

namespace http = base::http;

// The body of one attempt, filled on the blocking pool and read once the exchange has ended.
class CappedBody {
 public:
  void restart() {
    bytes_.clear();
    too_large_ = false;
  }
  // False, which ends the exchange, once the cap would be passed.
  bool take(std::string_view chunk) {
    if (bytes_.size() + chunk.size() > kThumbnailMaxBytes) {
      too_large_ = true;
      return false;
    }
    bytes_.append(chunk);
    return true;
  }
  bool too_large() const { return too_large_; }
  std::string release() { return std::move(bytes_); }

 private:
  std::string bytes_;
  bool too_large_ = false;
};

Thumbnail unavailable() { return Thumbnail{Thumbnail::State::unavailable, {}}; }

// The service refused this document's preview for good: asking again would not help, and
// nothing is wrong with the session. A 401, a 429 and an unknown device are failures.
bool refused_for_good(const ApiError& error) {
  const auto status = error.http_status();
  if (!status || *status < 400 || *status > 499) return false;
  return *status != 401 && *status != 429 && !is_device_unknown(error);
}

bool names_an_image(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  for (const char c : *content_type) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return base::ascii_lower(base::trim_ascii(*content_type)).starts_with("image/");
}

bool declares_more_than_the_cap(const http::Response& response) {
  const auto length = response.declared_length();
  return length && *length > kThumbnailMaxBytes;
}

// A body worth reading: a whole image within the cap, as far as the head tells.
bool promises_an_image(const http::Response& head) {
  return head.status == 200 && names_an_image(head.header("Content-Type")) && !declares_more_than_the_cap(head);
}

std::expected<Thumbnail, ApiError> read_thumbnail(const http::Response& response, CappedBody& body) {
  if (response.status == 202) return Thumbnail{Thumbnail::State::rendering, {}};
  if (response.status != 200) return unavailable();
  if (!names_an_image(response.header("Content-Type"))) return unavailable();
  if (declares_more_than_the_cap(response) || body.too_large()) return unavailable();
  if (response.body_failure) return std::unexpected(ApiError::network(response.body_failure->text));
  auto bytes = body.release();
  if (bytes.empty()) return unavailable();
  return Thumbnail{Thumbnail::State::ready, std::move(bytes)};
}

Task<std::expected<Thumbnail, ApiError>> fetch_thumbnail(Transport transport, std::string document_id) {
  auto path = ApiPath("/documents", PathEncoding::form)
                  .id(document_id, "document id")
                  .fixed("/preview")
                  .query("kind", "thumb")
                  .build();
  if (!path) co_return std::unexpected(std::move(path.error()));
  auto body = std::make_shared<CappedBody>();
  const Transport::RequestFactory request = [transport, path = std::move(*path), body] {
    body->restart();
    return transport.request(http::Method::get, path)
        .header("Cache-Control", "no-store")
        .sink([body](std::string_view chunk) { return body->take(chunk); }, promises_an_image);
  };
  auto sent = co_await transport.send_with(request, Transport::Attempts::up_to_five);
  if (!sent) {
    if (refused_for_good(sent.error())) co_return unavailable();
    co_return std::unexpected(std::move(sent.error()));
  }
  co_return read_thumbnail(*sent, *body);
}

}  // namespace

Task<std::expected<Thumbnail, ApiError>> DocumentsClient::thumbnail(std::string document_id) const {
  return fetch_thumbnail(transport_, std::move(document_id));
}

}  // namespace tq::api

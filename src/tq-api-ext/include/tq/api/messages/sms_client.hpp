#pragma once

// The client of the service's "/sms" endpoints. It holds nothing but the core's Transport;
// callers build one for each call. Identifiers go into paths form-urlencoded as one segment;
// an empty id, "." or ".." is refused before anything is sent. Every error passes through the
// chat refusal (refusal.hpp), so a 404 reads "This conversation is no longer available.".

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "tq/api/api_error.hpp"
#include "tq/api/messages/sms_records.hpp"
#include "tq/api/transport.hpp"
#include "tq/base/asio.hpp"

namespace tq::api {

class SmsClient {
 public:
  explicit SmsClient(Transport transport) : transport_(std::move(transport)) {}

  // "/sms/threads?filter=F&limit=N[&cursor=C]": the limit clamped to 1..100, the cursor
  // form-urlencoded and left out when absent or empty.
  static std::string threads_path(SmsFilter filter, const std::optional<std::string>& cursor, std::uint32_t limit);

  // GET the list, up to five attempts.
  Task<std::expected<SmsThreadPage, ApiError>> threads(SmsFilter filter, std::optional<std::string> cursor,
                                                       std::uint32_t limit) const;
  // GET "/sms/threads/{id}", up to five attempts; the service marks the conversation read.
  Task<std::expected<SmsThreadDetail, ApiError>> thread(std::string id) const;
  // POST "/sms/threads/{thread_id}/messages" {"body": the text trimmed}, sent once: it
  // carries no idempotency key, so whether to send again is the app's decision.
  Task<std::expected<SmsMessage, ApiError>> send(std::string thread_id, std::string body) const;
  // GET "/sms/unread-count", up to five attempts: the conversations holding an unread text.
  Task<std::expected<std::int64_t, ApiError>> unread_count() const;

 private:
  Transport transport_;
};

}  // namespace tq::api

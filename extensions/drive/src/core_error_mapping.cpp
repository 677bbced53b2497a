#include "zarvel/drive/core_error_mapping.hpp"

#include <cerrno>
#include <string>
#include <string_view>

namespace zarvel::drive {

namespace {

using Kind = tq::FfiError::Kind;

struct UserTexts {
  std::string description;
  std::string failure_reason;
  std::string recovery_suggestion;
};

const UserTexts& not_registered_texts() {
  static const UserTexts texts{
      "This Mac is not registered with Zarvel. Open the app for details.",
      "This Mac is not registered with Zarvel. Open the app for details.",
      "Open Zarvel to see why. The Drive will come back once this Mac is registered.",
  };
  return texts;
}

UserTexts conflict_texts(std::string message) {
  return {"Someone else changed this file first.", std::move(message),
          "Your copy was not saved. Reopen the file to get the current version, then reapply your changes."};
}

UserTexts rejected_texts(std::string message) {
  return {"Zarvel refused this change.", std::move(message),
          "Zarvel won't retry this on its own. Change the item to try again."};
}

// Adds the texts the error does not carry yet: a text the framework gave stays.
fp::Error with_texts_added(fp::Error error, const UserTexts& texts) {
  error.user_info.try_emplace(std::string(fp::localized_description_key), texts.description);
  error.user_info.try_emplace(std::string(fp::localized_failure_reason_key), texts.failure_reason);
  error.user_info.try_emplace(std::string(fp::localized_recovery_suggestion_key), texts.recovery_suggestion);
  return error;
}

fp::Error texts_for_read(fp::CocoaErrorCode code, const UserTexts& texts) {
  return with_texts_added(fp::Error::cocoa(code), texts);
}

fp::Error cannot_synchronize(const UserTexts& texts) {
  return with_texts_added(fp::Error::file_provider(fp::cannot_synchronize), texts);
}

// A refusal of a deletion the framework recreates the item after; other operations cannot
// synchronise.
fp::Error refusal(const CoreOperation& operation, const UserTexts& texts) {
  if (operation.kind == CoreOperation::Kind::delete_item) {
    return with_texts_added(fp::rejected_deletion_error(operation.item), texts);
  }
  return cannot_synchronize(texts);
}

// Whether the HTTP client gave up waiting: libcurl's time-outs say "timed out", the client's
// own read time-out "time-out".
bool tells_of_time_out(std::string_view text) {
  return text.find("timed out") != std::string_view::npos || text.find("time-out") != std::string_view::npos;
}

// A retryable failure, as a program on the mount is told of it: the service busy or asking for
// patience (429, 503, the mass-operation breaker, whose 429 carries its sentence) may pass by
// itself; the service failing otherwise is an I/O error; a service that stopped answering is a
// time-out, and no connection at all an unreachable host. The core's text goes with it, for
// the log.
fp::Error retryable_failure(std::string message) {
  const std::string_view text(message);
  int code = EIO;
  if (text.starts_with("http 429: ") || text.starts_with("http 503: ")) {
    code = EAGAIN;
  } else if (text.starts_with("transport: ")) {
    code = tells_of_time_out(text) ? ETIMEDOUT : EHOSTUNREACH;
  }
  auto error = fp::Error::file_provider(fp::server_unreachable);
  error.underlying = std::make_shared<const fp::Error>(fp::Error::posix(code, std::move(message)));
  return error;
}

}  // namespace

fp::Error not_registered_error(const CoreOperation& operation) {
  if (operation.kind == CoreOperation::Kind::read) return texts_for_read(fp::file_write_unknown, not_registered_texts());
  return refusal(operation, not_registered_texts());
}

fp::Error map_core_error(const tq::FfiError& error, const CoreOperation& operation) {
  const bool read = operation.kind == CoreOperation::Kind::read;
  const auto message = error.message().value_or("");
  switch (error.kind()) {
    case Kind::DeviceRevoked:
    case Kind::Unauthenticated:
      return fp::Error::file_provider(fp::not_authenticated);
    case Kind::AnchorExpired:
      return fp::Error::file_provider(fp::sync_anchor_expired);
    case Kind::Failed:
      return retryable_failure(message);
    case Kind::NotRegistered:
      return not_registered_error(operation);
    case Kind::Conflict:
      if (read) return texts_for_read(fp::file_write_file_exists, conflict_texts(message));
      return cannot_synchronize(conflict_texts(message));
    case Kind::Rejected:
      if (read) {
        auto texts = rejected_texts(message);
        auto mapped = fp::Error::cocoa(fp::file_write_unknown);
        mapped.user_info.emplace(std::string(fp::localized_description_key), texts.description);
        mapped.user_info.emplace(std::string(fp::localized_failure_reason_key), texts.failure_reason);
        return mapped;
      }
      return refusal(operation, rejected_texts(message));
  }
  return fp::Error::file_provider(fp::server_unreachable);
}

}  // namespace zarvel::drive

#include "errno_of.hpp"

#include <cerrno>
#include <cstring>
#include <string>

#include "tq/platform/system_log.hpp"

namespace tq::platform::file_provider::fuse {

namespace {

int errno_of_file_provider_code(int code) {
  switch (code) {
    case no_such_item:
      return ENOENT;
    case not_authenticated:
      return EACCES;
    case server_unreachable:
      return EHOSTUNREACH;
    case deletion_rejected:
      return EPERM;
    case excluded_from_sync:
      return EPERM;
    case version_no_longer_available:
    case sync_anchor_expired:
      return ESTALE;
    default:
      return EIO;
  }
}

int errno_of_cocoa_code(int code) {
  switch (code) {
    case file_write_file_exists:
      return EEXIST;
    case user_cancelled:
      return ECANCELED;
    case feature_unsupported:
      return ENOTSUP;
    default:
      return EIO;
  }
}

// The service busy, unreachable or slow to answer: the same request may pass later.
bool passes_by_itself(int code) {
  return code == EAGAIN || code == EBUSY || code == ETIMEDOUT || code == ENOTCONN || code == EHOSTUNREACH;
}

// The errno the error names for itself, when it stands for a POSIX error.
const Error* posix_cause(const Error& error) {
  if (error.domain == posix_error_domain) return &error;
  return error.underlying ? posix_cause(*error.underlying) : nullptr;
}

int errno_by_code(const Error& error) {
  if (const auto* cause = posix_cause(error)) return cause->code;
  if (error.domain == file_provider_error_domain) return errno_of_file_provider_code(error.code);
  if (error.domain == cocoa_error_domain) return errno_of_cocoa_code(error.code);
  return EIO;
}

int logged(int code, const Error& error, const FailedOperation& operation) {
  const auto identified =
      operation.identifier.empty() ? std::string() : " (" + std::string(operation.identifier) + ")";
  system_log("FuseHost: could not " + std::string(operation.action) + " \"" + std::string(operation.name) + "\"" +
                 identified + ": " + reason_of(error) + " \u2014 answered " + std::strerror(code),
             SystemLogLevel::warning);
  return code;
}

}  // namespace

bool made_only_by_copying(const Error& error) { return error.is(file_provider_error_domain, cannot_synchronize); }

bool refused_for_good(const Error& error) {
  // The host's own answers: a deadline that passed, the mount's end, a place another file
  // still holds pass; a move it refuses itself (the folder gone, one the item does not allow)
  // does not.
  if (error.domain == posix_error_domain) return !passes_by_itself(error.code);
  // Only reads fail in the Cocoa domain; the next read asks again.
  if (error.domain != file_provider_error_domain) return false;
  switch (static_cast<FileProviderErrorCode>(error.code)) {
    // 400, 403, 404 of a route, 409, 412, 422 and any other 4xx but 429, and a device not
    // registered: the service judged the request itself, and judges it so again.
    case cannot_synchronize:
    // The same answers to a deletion, in the framework's own error for it.
    case deletion_rejected:
    // The item is one the provider does not sync.
    case excluded_from_sync:
    // The item is gone from the service: there is nothing left to change.
    case no_such_item:
      return true;
    // 401, a revoked device: the session's answer, which signing in again changes, not the
    // document's.
    case not_authenticated:
    // 5xx, 429, a lost connection, a time-out: the service may take it once it is back.
    case server_unreachable:
    // Failures of reads and of the provider's own state, which a later pass mends.
    case sync_anchor_expired:
    case version_no_longer_available:
    case provider_not_found:
      return false;
  }
  return false;
}

std::string reason_of(const Error& error) {
  for (const auto* level = &error; level; level = level->underlying.get()) {
    for (const auto key : {debug_description_key, localized_failure_reason_key, localized_description_key}) {
      if (const auto text = level->user_info.find(key); text != level->user_info.end()) return text->second;
    }
  }
  return error.domain + " " + std::to_string(error.code);
}

int errno_of(const Error& error, const FailedOperation& operation) {
  return logged(errno_by_code(error), error, operation);
}

int errno_of_failed_fetch(const Error& error, const FailedOperation& operation) {
  if (error.is(cocoa_error_domain, user_cancelled)) return logged(EINTR, error, operation);
  const int code = errno_by_code(error);
  const bool kept = posix_cause(error) || code == ENOENT || code == EACCES;
  return logged(kept ? code : EIO, error, operation);
}

int errno_of_failed_send(const Error& error, const FailedOperation& operation) {
  const int code = errno_by_code(error);
  return logged(code == EAGAIN ? EIO : code, error, operation);
}

int errno_of_failed_move(const Error& error, const FailedOperation& operation) {
  return logged(made_only_by_copying(error) ? EXDEV : errno_by_code(error), error, operation);
}

}  // namespace tq::platform::file_provider::fuse

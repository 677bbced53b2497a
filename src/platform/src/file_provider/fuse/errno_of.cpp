#include "errno_of.hpp"

#include <cerrno>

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

}  // namespace

int errno_of(const Error& error) {
  if (error.domain == file_provider_error_domain) return errno_of_file_provider_code(error.code);
  if (error.domain == cocoa_error_domain) return errno_of_cocoa_code(error.code);
  return EIO;
}

int errno_of_failed_fetch(const Error& error) {
  const int code = errno_of(error);
  return code == ENOENT || code == EACCES || code == ECANCELED ? code : EIO;
}

}  // namespace tq::platform::file_provider::fuse

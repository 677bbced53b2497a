#pragma once

// The errors an extension hands the File Provider framework, the stand-in for NSError: a
// domain, a code and the user-info texts the system shows.

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace tq::platform::file_provider {

class Item;

inline constexpr std::string_view file_provider_error_domain = "NSFileProviderErrorDomain";
inline constexpr std::string_view cocoa_error_domain = "NSCocoaErrorDomain";
// Codes of this domain are errno values.
inline constexpr std::string_view posix_error_domain = "NSPOSIXErrorDomain";

// Codes of the File Provider error domain.
enum FileProviderErrorCode : int {
  not_authenticated = -1000,
  sync_anchor_expired = -1002,
  server_unreachable = -1004,
  no_such_item = -1005,
  deletion_rejected = -1006,
  provider_not_found = -2001,
  cannot_synchronize = -2005,
  version_no_longer_available = -2009,
  excluded_from_sync = -2010,
};

// Codes of the Cocoa error domain.
enum CocoaErrorCode : int {
  file_write_unknown = 512,
  file_write_file_exists = 516,
  user_cancelled = 3072,
  feature_unsupported = 3328,
};

// User-info keys of the three texts the system shows for an error.
inline constexpr std::string_view localized_description_key = "NSLocalizedDescription";
inline constexpr std::string_view localized_failure_reason_key = "NSLocalizedFailureReason";
inline constexpr std::string_view localized_recovery_suggestion_key = "NSLocalizedRecoverySuggestion";
// User-info key of a text for logs and developers, never shown to the user.
inline constexpr std::string_view debug_description_key = "NSDebugDescription";

struct Error {
  std::string domain;
  int code = 0;
  std::map<std::string, std::string, std::less<>> user_info;
  // The item an error is about (the framework's NSFileProviderErrorItemKey); only the
  // rejected-deletion error carries one.
  std::shared_ptr<const Item> item;
  // The lower-level error this one stands for (the framework's NSUnderlyingErrorKey): what a
  // program is told and the log says of a failure, never shown as the error's own texts.
  std::shared_ptr<const Error> underlying;

  static Error file_provider(FileProviderErrorCode code) {
    return {std::string(file_provider_error_domain), code, {}, {}, {}};
  }
  static Error cocoa(CocoaErrorCode code) { return {std::string(cocoa_error_domain), code, {}, {}, {}}; }
  // An errno with the text that explains it.
  static Error posix(int code, std::string debug_description) {
    return {std::string(posix_error_domain), code, {{std::string(debug_description_key), std::move(debug_description)}}, {}, {}};
  }

  bool is(std::string_view error_domain, int error_code) const { return domain == error_domain && code == error_code; }
};

// The framework's error for a deletion the provider refuses: the framework recreates the item
// instead of removing it. File Provider domain, deletion_rejected, carrying `item`, no texts.
Error rejected_deletion_error(std::shared_ptr<const Item> item);

}  // namespace tq::platform::file_provider

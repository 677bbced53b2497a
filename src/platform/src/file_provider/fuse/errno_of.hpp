#pragma once

// What a program sees of a File Provider error: the errno of the failed system call. The one
// place where the extension's failures become errnos, and where each is logged.

#include <string>
#include <string_view>

#include "tq/platform/file_provider/error.hpp"

namespace tq::platform::file_provider::fuse {

// The operation that failed, as the log names it: what was done ("list", "delete", ...) and
// the item's name and identifier.
struct FailedOperation {
  std::string_view action;
  std::string_view name;
  std::string_view identifier;
};

// The errno of a failed call on the mounted folder; the failure is logged as a warning.
int errno_of(const Error& error, const FailedOperation& operation);

// The errno of an open() whose download failed: the read itself failed, so a provider that
// could not deliver the bytes is an I/O error, while a missing item, a signed-out user or a
// failure the provider names (the service busy, unreachable) keep their own errno. A download
// is cancelled only when its opener was interrupted, which EINTR tells.
int errno_of_failed_fetch(const Error& error, const FailedOperation& operation);

// The errno of a move between two folders: one the provider refuses there (into another
// client's folder, say) may still be made by copying, and EXDEV tells mv to copy and delete,
// as between two file systems.
int errno_of_failed_move(const Error& error, const FailedOperation& operation);

// The errno of a close() whose bytes could not be sent: they are kept and sent again later, and
// a program does not call close() again, so a failure that would pass by itself (the service
// busy) is an I/O error to it.
int errno_of_failed_send(const Error& error, const FailedOperation& operation);

// A move between two folders the provider refuses there, which it may still make by copying.
bool made_only_by_copying(const Error& error);

// Whether a change was refused for good: the provider answers the same change the same way
// however often it is sent (a send, a move, a deletion), so the host undoes it visibly instead
// of trying it again; an item it does not know (or no longer knows) cannot be changed either.
// Any other failure passes by itself, and the change is tried again later. The one place where
// the host tells the two apart.
bool refused_for_good(const Error& error);

// The most telling text the error carries: the cause's own account, else the texts it shows.
std::string reason_of(const Error& error);

}  // namespace tq::platform::file_provider::fuse

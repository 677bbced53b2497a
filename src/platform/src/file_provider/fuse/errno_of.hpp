#pragma once

// What a program sees of a File Provider error: the errno of the failed system call.

#include "tq/platform/file_provider/error.hpp"

namespace tq::platform::file_provider::fuse {

// The errno of a failed call on the mounted folder.
int errno_of(const Error& error);

// The errno of an open() whose download failed: the read itself failed, so a provider that
// could not deliver the bytes is an I/O error, while a missing item or a signed-out user keep
// their own errno.
int errno_of_failed_fetch(const Error& error);

}  // namespace tq::platform::file_provider::fuse

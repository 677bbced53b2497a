#pragma once

// How the core's internal errors reach the host at the exported boundary.

#include "tq/api/api_error.hpp"
#include "tq/api/wrapped_error.hpp"
#include "tq/error.hpp"

namespace tq {

// Consumes the error and moves its texts: refusals and conflicts keep the words composed for
// the user, client errors (HTTP 4xx other than 429) become Rejected so the host stops retrying,
// and everything else that can pass with time becomes Failed with the error's display text.
FfiError ffi_error_from(api::ApiError error);

// Failed with the error's own text, without its chain of causes.
FfiError ffi_error_from(const api::WrappedError& error);

}  // namespace tq

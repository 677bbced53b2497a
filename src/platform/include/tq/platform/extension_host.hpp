#pragma once

// The part of the system that runs a share extension from the command line: it turns the files
// named there into a share request and reports how the request ended.

#include <span>

#include "tq/platform/extension_context.hpp"

namespace tq::platform {

// A request holding one extension item with one file-URL attachment per argument, in order;
// relative paths are taken from the current folder.
ExtensionContext share_request_for_files(std::span<char* const> file_arguments);

// Reports the outcome the way the system shows it: a cancellation's sentence on standard error.
// Answers the process's exit status: 0 when the request completed, 1 otherwise.
int report_request_outcome(const ExtensionContext& context);

}  // namespace tq::platform

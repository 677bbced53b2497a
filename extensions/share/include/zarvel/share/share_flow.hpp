#pragma once

// One run of the share extension: from the request's shared items to a completed or a
// cancelled request.

#include <string>
#include <string_view>
#include <vector>

#include "tq/platform/extension_context.hpp"

namespace zarvel::share {

// Builds the "share.files" line for `paths` and writes it to the socket; false when the line
// cannot be built or was not delivered.
bool send_share_files(std::vector<std::string> paths, const std::string& socket_path);

// Cancels the request with `sentence` under the error domain `extension_identifier` + ".share",
// code 1.
void cancel_share(tq::platform::ExtensionContext& context, std::string_view extension_identifier, std::string sentence);

// Collects the shared files, stages them into the app group's spool and announces them to the
// desktop app, then ends the request exactly once: completed when the app took the line, else
// cancelled with one sentence for the user. Without a context it does nothing. Blocks the
// calling thread until done.
void run_share(tq::platform::ExtensionContext* context, std::string_view extension_identifier);

}  // namespace zarvel::share
